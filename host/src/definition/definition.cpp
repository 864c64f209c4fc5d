// Reading report definitions: a TOML file of page setup, user parameters, the page header band
// and one band per section number. Every key is checked, so that a typing mistake is reported
// with its line instead of silently changing the layout.

#include <toml++/toml.h>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "definition/table_layout.h"
#include "krw/host/definition.h"
#include "krw/host/os.h"
#include "krw/host/parameters.h"
#include "krw/host/printable.h"
#include "krw/report.h"

namespace krw::render {
namespace {

// Turns the TOML text of a report definition into a Definition and stops at the first mistake with
// an Exception that names the file and, in most cases, the line. LoadDefinition reads the file
// under a size limit and passes the text to ParseDefinition, which builds the TOML tree and runs
// one Parser over it. The Parser fills the Definition it was given in a fixed order, because later
// checks use earlier results: page and font give the lines per page, the header takes its share,
// and what remains bounds every other band. Columns and parameter slots work the same way, as
// shared state that field parsing reads or extends.
constexpr double kPtPerMm = 72.0 / 25.4;

// One-shot walker over the TOML tree. The small readers (Table, OptionalString, OptionalInt,
// Choice and the like) check type and range and report through Fail, so the Parse methods can
// assign their results directly. It writes into the caller's Definition as it goes; after an
// exception that object is only partly filled.
class Parser {
 public:
  Parser(const std::string& path, Definition& definition) : path_(path), def_(definition) {}

  // The order of the steps matters: ParseBand reads def_.page.columns, and the height checks need
  // the font, the margins and the header's line count. Moving a band before the page, the font or
  // the header would check it against default values.
  void Parse(const toml::table& root) {
    CheckKeys(root, "",
              {"titulo", "sem_dados", "pagina", "fonte", "parametro", "cabecalho", "secao",
               "encerramento", "encerramento_assinado", "assinaturas", "pdfa", "resumo",
               "tabela"});
    // The title goes into the HTML head and the PDF's and workbook's metadata: no controls.
    def_.title = text::PrintableLine(OptionalString(root, "", "titulo", ""));
    def_.pdfa = OptionalBool(root, "", "pdfa", false);
    // The default already in the Definition is passed as the fallback, so an absent key leaves it
    // as it was. Page and font settings use the same pattern.
    def_.no_data = OptionalString(root, "", "sem_dados", def_.no_data);
    if (const toml::node* page = root.get("pagina")) ParsePage(Table(*page, "pagina"));
    if (const toml::node* font = root.get("fonte")) ParseFont(Table(*font, "fonte"));
    // This waits until both [pagina] and [fonte] are read, since the lines per page depend on
    // both. It also guarantees that a definition without a header still has at least two lines for
    // its body.
    if (def_.page.LinesPerPage() < 2) {
      Fail(root.source(),
           "a página não tem altura para duas linhas com a fonte e as margens dadas");
    }
    if (const toml::node* params = root.get("parametro")) ParseParameters(*params);
    if (const toml::node* header = root.get("cabecalho")) {
      def_.header = ParseBand(Table(*header, "cabecalho"), "cabecalho", true);
    } else {
      // Zero is set explicitly because a band that is present but gives no 'linhas' counts as one
      // line.
      def_.header.lines = 0;
    }
    if (def_.page.LinesPerPage() - def_.header.lines < 1) {
      // The header node exists whenever this is reached: without one the header has 0 lines and
      // the page at least 2, so the condition cannot hold. The same reasoning covers the
      // 'encerramento' lookup below, where a closing of 0 lines cannot exceed a body of 1 or more.
      Fail(root.get("cabecalho")->source(),
           "o cabeçalho não deixa linhas para as seções na página");
    }
    if (const toml::node* sections = root.get("secao")) ParseSections(Table(*sections, "secao"));
    if (const toml::node* signatures = root.get("assinaturas")) {
      ParseSignatures(Table(*signatures, "assinaturas"));
    }
    if (const toml::node* closing = root.get("encerramento")) {
      def_.closing = ParseBand(Table(*closing, "encerramento"), "encerramento", true);
    } else {
      def_.closing.lines = 0;
    }
    if (def_.closing.lines > def_.page.LinesPerPage() - def_.header.lines) {
      Fail(root.get("encerramento")->source(), "o encerramento não cabe numa página");
    }
    if (const toml::node* closing = root.get("encerramento_assinado")) {
      def_.signed_closing = ParseBand(Table(*closing, "encerramento_assinado"),
                                      "encerramento_assinado", true);
      // The signed closing is held to the same height as the plain one, but stays an empty
      // optional when the key is absent instead of becoming a band of 0 lines.
      if (def_.signed_closing->lines > def_.page.LinesPerPage() - def_.header.lines) {
        Fail(closing->source(), "o encerramento assinado não cabe numa página");
      }
    }
    if (const toml::node* table = root.get("tabela")) {
      ParseTableLayout(Table(*table, "tabela"), path_, def_.table);
    }
    if (const toml::node* summary = root.get("resumo")) ParseSummary(Table(*summary, "resumo"));
    // These checks run after every band is parsed, and cover all of them except the three of
    // [resumo], the only place where the summary values are allowed.
    CheckSummaryValues(def_.header, "cabecalho");
    for (const auto& [number, band] : def_.sections) {
      CheckSummaryValues(band, "secao." + std::to_string(number));
    }
    CheckSummaryValues(def_.closing, "encerramento");
    // The unit a field shows is the one of the last unit heading the table names.
    if (!def_.table.present) {
      for (const auto& [number, band] : def_.sections) CheckUnitValues(band);
    }
    if (def_.signed_closing) CheckSummaryValues(*def_.signed_closing, "encerramento_assinado");
  }

  // Needs def_.table to be read already, as well as the page and the header, so Parse calls it
  // after ParseTableLayout.
  void ParseSummary(const toml::table& table) {
    CheckKeys(table, "resumo", {"titulo", "grupo", "linha"});
    // The summary adds up the lines [tabela] says are detail lines, under its headings.
    if (!def_.table.present) Fail(table.source(), "[resumo] precisa de [tabela]");
    Definition::Summary& summary = def_.summary;
    summary.present = true;
    const int body = def_.page.LinesPerPage() - def_.header.lines;
    // Reads one optional summary band and holds it to the page body. An absent band becomes 0
    // lines, so a summary may define any subset of the three.
    const auto band = [&](const char* key, Band& into) {
      const std::string prefix = std::string("resumo.") + key;
      if (const toml::node* node = table.get(key)) {
        into = ParseBand(Table(*node, prefix), prefix, false);
        if (into.lines > body) Fail(node->source(), "'" + prefix + "' não cabe numa página");
        // ParseBand accepts 'repetir' and 'fim_repeticao' here because it is called with header =
        // false. Both are cleared, so writing them in a summary band has no effect.
        into.repeat = false;
        into.end_repeat = false;
      } else {
        into.lines = 0;
      }
    };
    band("titulo", summary.title);
    band("grupo", summary.group);
    band("linha", summary.row);
  }

  // The summary's values have a meaning only in its own bands.
  void CheckUnitValues(const Band& band) const {
    // The comparison is by parameter name, so it catches a unit value written as 'valor'
    // (ParseField turns it into a parameter) and also a 'parametro' that spells the same name
    // directly.
    for (const Field& field : band.fields) {
      // Read as the parameters the host sets (ParseField).
      if (field.source == Source::kParam &&
          (field.name == kUnitParameter || field.name == kUnitDescriptionParameter ||
           field.name == kUnitContractParameter)) {
        throw Exception("definição '" + path_ + "': os valores 'unidade…' vêm das seções de " +
                        "[tabela.unidade]: falta [tabela]");
      }
    }
  }

  void CheckSummaryValues(const Band& band, const std::string& prefix) const {
    for (const Field& field : band.fields) {
      if (field.source == Source::kValue && IsSummaryValue(field.value)) {
        // A Field keeps no source position, so this message names the band instead of a line.
        throw Exception("definição '" + path_ + "': os valores 'resumo_…' só se usam nas faixas " +
                        "de [resumo], não em '" + prefix + "'");
      }
    }
  }

 private:
  [[noreturn]] void Fail(const toml::source_region& where, const std::string& message) const {
    throw Exception("definição '" + path_ + "', linha " + std::to_string(where.begin.line) + ": " +
                    message);
  }

  static std::string Join(std::string_view prefix, std::string_view key) {
    return prefix.empty() ? std::string(key) : std::string(prefix) + "." + std::string(key);
  }

  // Compares every key of the table with the list and fails on the first one not in it, at that
  // key's own line. A key that a Parse method starts to read must also be added to its list here,
  // or definitions using it are refused.
  void CheckKeys(const toml::table& table, std::string_view prefix,
                 std::initializer_list<std::string_view> allowed) const {
    for (const auto& [key, node] : table) {
      bool known = false;
      for (std::string_view name : allowed) known = known || key.str() == name;
      if (!known) Fail(key.source(), "chave desconhecida '" + Join(prefix, key.str()) + "'");
    }
  }

  const toml::table& Table(const toml::node& node, std::string_view path) const {
    const toml::table* table = node.as_table();
    if (table == nullptr) Fail(node.source(), "'" + std::string(path) + "' deve ser uma tabela");
    return *table;
  }

  // Absent and wrongly typed are different cases: an absent key gives the fallback, while a key
  // holding a number or a table is an error. An empty text is returned as it is, so callers that
  // need content test for it themselves.
  std::string OptionalString(const toml::table& table, std::string_view prefix,
                             std::string_view key, std::string fallback) const {
    const toml::node* node = table.get(key);
    if (node == nullptr) return fallback;
    const auto* value = node->as_string();
    if (value == nullptr) Fail(node->source(), "'" + Join(prefix, key) + "' deve ser um texto");
    return value->get();
  }

  bool OptionalBool(const toml::table& table, std::string_view prefix, std::string_view key,
                    bool fallback) const {
    const toml::node* node = table.get(key);
    if (node == nullptr) return fallback;
    const auto* value = node->as_boolean();
    if (value == nullptr) {
      Fail(node->source(), "'" + Join(prefix, key) + "' deve ser true ou false");
    }
    return value->get();
  }

  // An integer in [low, high]; `required` makes its absence an error at the table's line.
  int OptionalInt(const toml::table& table, std::string_view prefix, std::string_view key,
                  int fallback, int low, int high, bool required = false) const {
    const toml::node* node = table.get(key);
    if (node == nullptr) {
      // A required key has no node to point at, so the error uses the line of the table that
      // should hold it. The fallback is then never returned.
      if (required) {
        Fail(table.source(),
             "falta a chave '" + std::string(key) + "' em '" + std::string(prefix) + "'");
      }
      return fallback;
    }
    const auto* value = node->as_integer();
    if (value == nullptr) {
      Fail(node->source(), "'" + Join(prefix, key) + "' deve ser um número inteiro");
    }
    // The range is tested on the 64-bit value before the cast, so a number such as 4294967297 is
    // refused and not cut down to 1. The fallback is not tested, which lets a caller use a value
    // outside the range to mean absent.
    const int64_t v = value->get();
    if (v < low || v > high) {
      Fail(node->source(), "'" + Join(prefix, key) + "' fora do intervalo de " +
                               std::to_string(low) + " a " + std::to_string(high) + ": " +
                               std::to_string(v));
    }
    return static_cast<int>(v);
  }

  double OptionalNumber(const toml::table& table, std::string_view prefix, std::string_view key,
                        double fallback, double low, double high) const {
    const toml::node* node = table.get(key);
    if (node == nullptr) return fallback;
    double v;
    // TOML keeps integers and floats as different types; accepting both lets a margin be written
    // as 10 or as 10.0.
    if (const auto* i = node->as_integer()) {
      v = static_cast<double>(i->get());
    } else if (const auto* f = node->as_floating_point()) {
      v = f->get();
    } else {
      Fail(node->source(), "'" + Join(prefix, key) + "' deve ser um número");
    }
    // Written as a negated 'inside the range' because TOML allows nan: every comparison with NaN
    // is false, so this form refuses it, while 'v < low || v > high' would let it through.
    if (!(v >= low && v <= high)) {
      std::ostringstream range;
      range << "'" << Join(prefix, key) << "' fora do intervalo de " << low << " a " << high;
      Fail(node->source(), range.str());
    }
    return v;
  }

  // A text that must be one of `choices`; returns its index.
  int Choice(const toml::table& table, std::string_view prefix, std::string_view key,
             std::initializer_list<std::string_view> choices, int fallback) const {
    const toml::node* node = table.get(key);
    if (node == nullptr) return fallback;
    const auto* value = node->as_string();
    std::string list;
    int index = 0, found = -1;
    for (std::string_view choice : choices) {
      // The loop does not stop at a match, because it also builds the list shown in the error. The
      // last choice is joined with ' ou ' and the others with commas, as in 'texto, cpf_cnpj ou
      // data'. A value that is not text matches nothing and leaves `found` at -1.
      if (value != nullptr && value->get() == choice) found = index;
      if (index > 0) list += index + 1 == static_cast<int>(choices.size()) ? " ou " : ", ";
      list += choice;
      ++index;
    }
    if (found < 0) {
      const std::string shown =
          value != nullptr ? "'" + value->get() + "'" : std::string("que não é texto");
      Fail(node->source(),
           "valor inválido para '" + Join(prefix, key) + "': " + shown + " (" + list + ")");
    }
    return found;
  }

  void ParsePage(const toml::table& page) {
    CheckKeys(page, "pagina", {"tamanho", "orientacao", "margens", "colunas"});
    def_.page.paper = Choice(page, "pagina", "tamanho", {"A4", "Carta"}, 0) == 0
                          ? PaperSize::kA4
                          : PaperSize::kLetter;
    def_.page.landscape = Choice(page, "pagina", "orientacao", {"retrato", "paisagem"}, 0) == 1;
    def_.page.columns = OptionalInt(page, "pagina", "colunas", def_.page.columns, 20, 400);
    if (const toml::node* node = page.get("margens")) {
      const toml::table& margins = Table(*node, "pagina.margens");
      constexpr std::string_view kPrefix = "pagina.margens";
      CheckKeys(margins, kPrefix, {"superior", "inferior", "esquerda", "direita"});
      PageSetup& p = def_.page;
      p.margin_top_mm = OptionalNumber(margins, kPrefix, "superior", p.margin_top_mm, 0, 100);
      p.margin_bottom_mm = OptionalNumber(margins, kPrefix, "inferior", p.margin_bottom_mm, 0, 100);
      p.margin_left_mm = OptionalNumber(margins, kPrefix, "esquerda", p.margin_left_mm, 0, 100);
      p.margin_right_mm = OptionalNumber(margins, kPrefix, "direita", p.margin_right_mm, 0, 100);
      // At least 72 points, one inch, must remain between the side margins. On upright A4, 210 mm
      // wide, margins of 100 and 100 leave 10 mm, about 28 points, and are refused although each
      // is within its own range. Top and bottom margins are judged later in Parse, once the font
      // is known.
      if (p.WidthPt() - (p.margin_left_mm + p.margin_right_mm) * kPtPerMm < 72) {
        Fail(node->source(), "as margens não deixam largura útil na página");
      }
    }
  }

  void ParseSignatures(const toml::table& table) {
    CheckKeys(table, "assinaturas", {"responsavel", "contador", "responsaveis"});
    Definition::Signatures& s = def_.signatures;
    s.responsible = OptionalString(table, "assinaturas", "responsavel", "");
    s.accountant = OptionalString(table, "assinaturas", "contador", "");
    const toml::node* node = table.get("responsaveis");
    if (node == nullptr) return;
    constexpr std::string_view kPrefix = "assinaturas.responsaveis";
    for (const auto& [key, value] : Table(*node, kPrefix)) {
      const std::string_view code = key.str();
      int64_t company = 0;
      const auto [end, error] = std::from_chars(code.data(), code.data() + code.size(), company);
      // from_chars stops at the first character it cannot use, so '12a' would give 12; comparing
      // `end` with the end of the key refuses it. It also accepts a leading minus, which the
      // digits-only test excludes. A code too large for 64 bits comes back as an error.
      if (code.empty() || error != std::errc() || end != code.data() + code.size() ||
          code.find_first_not_of("0123456789") != std::string_view::npos) {
        Fail(key.source(), "'" + Join(kPrefix, code) + "': a chave é o código da empresa");
      }
      // Table has already proved that the node is a table, so the dereference holds. Going through
      // OptionalString again gives the type check and the error line for the value.
      s.responsible_by_company[company] = OptionalString(*node->as_table(), kPrefix, code, "");
    }
  }

  void ParseFont(const toml::table& font) {
    CheckKeys(font, "fonte", {"familia", "tamanho", "entrelinha", "reserva"});
    if (const toml::node* node = font.get("reserva")) {
      const toml::array* families = node->as_array();
      if (families == nullptr)
        Fail(node->source(), "'fonte.reserva' deve ser uma lista de famílias");
      // A given list replaces the default families instead of adding to them. An empty list is
      // accepted and leaves none, with the flag still recording that the definition named the list
      // itself.
      def_.page.fallback_families.clear();
      def_.page.fallback_families_named = true;
      for (const toml::node& family : *families) {
        const std::optional<std::string> name = family.value<std::string>();
        if (!name || name->empty()) {
          Fail(family.source(), "'fonte.reserva' deve ser uma lista de nomes de família");
        }
        def_.page.fallback_families.push_back(*name);
      }
    }
    def_.page.font_family = OptionalString(font, "fonte", "familia", def_.page.font_family);
    // Tested after the fallback is applied, so it refuses a family written as an empty text, which
    // OptionalString lets through.
    if (def_.page.font_family.empty()) Fail(font.source(), "'fonte.familia' vazia");
    def_.page.font_size = OptionalNumber(font, "fonte", "tamanho", def_.page.font_size, 4, 72);
    def_.page.line_spacing =
        OptionalNumber(font, "fonte", "entrelinha", def_.page.line_spacing, 1, 3);
  }

  // Each [[parametro]] is completed and checked on its own, then appended. Only the links between
  // parameters wait for the end, because a bound may name a parameter declared further down.
  void ParseParameters(const toml::node& node) {
    const toml::array* array = node.as_array();
    if (array == nullptr || !array->is_array_of_tables()) {
      Fail(node.source(), "'parametro' deve ser uma lista de tabelas ([[parametro]])");
    }
    std::set<std::string> names;
    std::map<std::string, toml::source_region> not_before_at;
    for (const toml::node& item : *array) {
      // is_array_of_tables was tested above, so as_table cannot return null for an item.
      const toml::table& table = *item.as_table();
      CheckKeys(table, "parametro",
                {"nome", "legenda", "tipo", "padrao", "ajuda", "opcoes", "nao_antes_de"});
      UserParameter parameter;
      parameter.name = OptionalString(table, "parametro", "nome", "");
      if (parameter.name.empty()) Fail(table.source(), "falta a chave 'nome' em 'parametro'");
      if (!names.insert(parameter.name).second) {
        // The name is not empty at this point, so the 'nome' key exists and its line can be
        // reported. Unique names also let CheckPeriodBounds find a parameter by name without
        // ambiguity.
        Fail(table.get("nome")->source(), "parâmetro repetido '" + parameter.name + "'");
      }
      const std::string prefix = "parametro " + parameter.name;
      parameter.caption = OptionalString(table, prefix, "legenda", "");
      parameter.kind = static_cast<ParameterKind>(
          Choice(table, prefix, "tipo", {"data", "codigos", "numeros", "textos", "opcoes"},
                 static_cast<int>(ParameterKind::kTexts)));
      // default_value is set only when the key is present, which keeps an absent default apart
      // from one written as an empty text. The second is still validated below.
      if (table.get("padrao") != nullptr) {
        parameter.default_value = OptionalString(table, prefix, "padrao", "");
      }
      parameter.hint = OptionalString(table, prefix, "ajuda", "");
      parameter.not_before = OptionalString(table, prefix, "nao_antes_de", "");
      if (const toml::node* options = table.get("opcoes")) {
        if (parameter.kind != ParameterKind::kOptions) {
          Fail(options->source(), "'" + Join(prefix, "opcoes") + "' só vale com tipo = \"opcoes\"");
        }
        const toml::table& list = Table(*options, Join(prefix, "opcoes"));
        // toml++ keeps a table's entries sorted by key, so the options are stored in key order and
        // not in the order they were written.
        for (const auto& [key, meaning] : list) {
          const auto* text = meaning.as_string();
          if (text == nullptr) {
            Fail(meaning.source(),
                 "'" + Join(Join(prefix, "opcoes"), key.str()) + "' deve ser texto");
          }
          parameter.options.emplace_back(std::string(key.str()), text->get());
        }
      }
      if (parameter.kind == ParameterKind::kOptions && parameter.options.empty()) {
        Fail(table.source(), "'" + prefix + "' de tipo \"opcoes\" sem 'opcoes'");
      }
      if (!parameter.not_before.empty() && parameter.kind != ParameterKind::kDate) {
        Fail(table.get("nao_antes_de")->source(),
             "'" + Join(prefix, "nao_antes_de") + "' só vale com tipo = \"data\"");
      }
      if (!parameter.not_before.empty()) {
        // UserParameter holds no source position, so the line is kept aside for the errors of
        // CheckPeriodBounds. Every parameter with a bound gets an entry, which that method's at()
        // relies on.
        not_before_at[parameter.name] = table.get("nao_antes_de")->source();
      }
      // A default is a value typed for the person: it is checked as one now, not when a print
      // first uses it (dates as the shipped locale, pt_BR, writes them).
      if (parameter.default_value) {
        // The check receives the whole parameter, so its kind, options and bound have to be filled
        // in before this call.
        const std::string problem =
            ParameterValueProblem(parameter, *parameter.default_value, PtBrSettings());
        if (!problem.empty()) {
          Fail(table.get("padrao")->source(), "'" + Join(prefix, "padrao") + "': " + problem);
        }
      }
      def_.parameters.push_back(std::move(parameter));
    }
    CheckPeriodBounds(not_before_at);
  }

  // Each nao_antes_de names another declared date parameter, and following them never comes
  // back to where it started (a cycle would make every period refused).
  void CheckPeriodBounds(const std::map<std::string, toml::source_region>& at) const {
    // Returns a pointer into def_.parameters, or null for a name that is not declared. The
    // pointers stay valid because nothing is added to the list during these checks.
    const auto find = [&](const std::string& name) -> const UserParameter* {
      for (const UserParameter& parameter : def_.parameters) {
        if (parameter.name == name) return &parameter;
      }
      return nullptr;
    };
    for (const UserParameter& parameter : def_.parameters) {
      if (parameter.not_before.empty()) continue;
      const toml::source_region& where = at.at(parameter.name);
      const std::string key = "'parametro " + parameter.name + ".nao_antes_de'";
      const UserParameter* bound = find(parameter.not_before);
      if (bound == nullptr || bound->kind != ParameterKind::kDate) {
        Fail(where,
             key + " não nomeia um parâmetro de tipo \"data\": '" + parameter.not_before + "'");
      }
      if (bound == &parameter) Fail(where, key + " nomeia o próprio parâmetro");
      std::set<std::string> seen = {parameter.name};
      // With A bound to B, B to C and C to A, the walk from A visits B, then C, whose bound is A
      // again, and fails. An undeclared name further along makes find return null and ends the
      // walk; it is reported when the parameter that names it has its own turn.
      for (const UserParameter* next = bound; next != nullptr && !next->not_before.empty();
           next = find(next->not_before)) {
        // Stops a walk that enters a cycle not containing its start. With A bound to B, and B and
        // C bound to each other, the walk from A meets B twice and leaves; the cycle is reported
        // when B is the start. Without this the loop would not end.
        if (!seen.insert(next->name).second) break;
        if (next->not_before == parameter.name) {
          Fail(where, key + " fecha um ciclo: " + parameter.name + " não antes de " +
                          parameter.not_before + ", que volta a " + parameter.name);
        }
      }
    }
  }

  // Needs the header's line count and the page to be final, since each section must fit in the
  // body below the header.
  void ParseSections(const toml::table& sections) {
    std::map<int, std::string_view> spelled;  // "9" and "09" are one section
    for (const auto& [key, node] : sections) {
      const std::string_view text = key.str();
      int number = 0;
      // Limiting the key to four characters keeps the number within 9999, so the sum below cannot
      // overflow. For '09' it goes 0, then 9. Once a character is not a digit, `digits` stays
      // false and the rest is not added.
      bool digits = !text.empty() && text.size() <= 4;
      for (char c : text) {
        digits = digits && c >= '0' && c <= '9';
        if (digits) number = number * 10 + (c - '0');
      }
      if (!digits) {
        Fail(key.source(), "número de seção inválido '" + std::string(text) +
                               "' (de 0 a 9999, como em [secao.9])");
      }
      // Keeps the first spelling of each number so that the error can show both. The views point
      // into the TOML tree, which outlives this map.
      const auto [first, added] = spelled.emplace(number, text);
      if (!added) {
        Fail(key.source(), "a seção " + std::to_string(number) + " aparece duas vezes: [secao." +
                               std::string(first->second) + "] e [secao." + std::string(text) +
                               "]");
      }
      const std::string prefix = "secao." + std::string(text);
      Band band = ParseBand(Table(node, prefix), prefix, false);
      const int body = def_.page.LinesPerPage() - def_.header.lines;
      if (band.lines > body) {
        Fail(node.source(), "a seção " + std::to_string(number) + " tem " +
                                std::to_string(band.lines) + " linhas e a página só tem " +
                                std::to_string(body) + " abaixo do cabeçalho");
      }
      def_.sections[number] = std::move(band);
    }
  }

  // `header` is true for the page header and also for both closings: bands that accept no
  // description, no repetition and no keep-with-next. For them those flags are read as false,
  // because CheckKeys has already refused the keys.
  Band ParseBand(const toml::table& table, const std::string& prefix, bool header) {
    if (header) {
      CheckKeys(table, prefix, {"linhas", "campo", "regua"});
    } else {
      CheckKeys(table, prefix,
                {"linhas", "descricao", "campo", "regua", "manter_com_proxima", "repetir",
                 "fim_repeticao"});
    }
    Band band;
    band.lines = OptionalInt(table, prefix, "linhas", 1, 0, 200);
    band.keep_with_next = OptionalBool(table, prefix, "manter_com_proxima", false);
    band.repeat = OptionalBool(table, prefix, "repetir", false);
    band.end_repeat = OptionalBool(table, prefix, "fim_repeticao", false);
    if (!header) band.description = OptionalString(table, prefix, "descricao", "");
    if (const toml::node* fields = table.get("campo")) {
      if (band.lines == 0) {
        Fail(fields->source(), "'" + prefix + ".campo' numa faixa sem linhas (linhas = 0)");
      }
      for (const toml::table* field : Tables(*fields, prefix + ".campo")) {
        band.fields.push_back(ParseField(*field, prefix + ".campo", band.lines));
      }
    }
    if (const toml::node* rules = table.get("regua")) {
      for (const toml::table* rule : Tables(*rules, prefix + ".regua")) {
        band.rules.push_back(ParseRule(*rule, prefix + ".regua", band.lines));
      }
    }
    return band;
  }

  // The pointers refer to tables inside the TOML tree and are valid only while that tree lives.
  // None is null, because the array was checked to hold only tables.
  std::vector<const toml::table*> Tables(const toml::node& node, const std::string& path) const {
    const toml::array* array = node.as_array();
    if (array == nullptr || !array->is_array_of_tables()) {
      Fail(node.source(), "'" + path + "' deve ser uma lista de tabelas ([[" + path + "]])");
    }
    std::vector<const toml::table*> tables;
    for (const toml::node& item : *array) tables.push_back(item.as_table());
    return tables;
  }

  // The highest line index a band of `lines` lines offers (a band of no lines has line 0 only).
  static int LastLine(int lines) { return lines > 0 ? lines - 1 : 0; }

  // Fills one field from exactly one source. `text` has two uses: the literal itself for 'texto',
  // and the prefix for 'parametro' and 'valor'. That is why 'prefixo' is refused beside 'texto'.
  Field ParseField(const toml::table& table, const std::string& prefix, int lines) {
    CheckKeys(table, prefix,
              {"parametro", "texto", "valor", "prefixo", "linha", "coluna", "largura",
               "alinhamento", "negrito", "tamanho", "formato"});
    Field field;
    const int sources = (table.contains("parametro") ? 1 : 0) + (table.contains("texto") ? 1 : 0) +
                        (table.contains("valor") ? 1 : 0);
    if (sources != 1) {
      Fail(table.source(), "'" + prefix + "' precisa de uma, e só uma, das chaves 'parametro', " +
                               "'texto' ou 'valor'");
    }
    if (table.contains("parametro")) {
      field.source = Source::kParam;
      field.name = OptionalString(table, prefix, "parametro", "");
      // The length limit counts code points and not bytes, so an accented letter counts once
      // although UTF-8 stores it in two bytes.
      if (field.name.empty() || CodePointCount(field.name) > TkpqPowerParam::kMaxNameLength) {
        Fail(table.get("parametro")->source(),
             "nome de parâmetro inválido em '" + prefix + ".parametro': '" + field.name + "'");
      }
      field.text = OptionalString(table, prefix, "prefixo", "");
      field.slot = Slot(field.name);
    } else if (table.contains("texto")) {
      if (table.contains("prefixo")) {
        Fail(table.get("prefixo")->source(), "'" + prefix + ".prefixo' não se usa com 'texto'");
      }
      field.source = Source::kText;
      field.text = OptionalString(table, prefix, "texto", "");
    } else {
      field.source = Source::kValue;
      field.value = static_cast<HostValue>(
          Choice(table, prefix, "valor",
                 {"titulo", "empresa", "empresa_cnpj", "estabelecimento", "estabelecimento_cnpj",
                  "emissao", "pagina", "responsavel", "contador", "assinatura_digital", "unidade",
                  "unidade_descricao", "unidade_contrato", "resumo_grupo", "resumo_bloco",
                  "resumo_linhas", "resumo_valor", "resumo_base", "resumo_pis", "resumo_cofins"},
                 0));
      field.text = OptionalString(table, prefix, "prefixo", "");
      // The unit's values are parameters the host sets before each unit data line.
      const char* unit = field.value == HostValue::kUnit              ? kUnitParameter
                         : field.value == HostValue::kUnitDescription ? kUnitDescriptionParameter
                         : field.value == HostValue::kUnitContract    ? kUnitContractParameter
                                                                      : nullptr;
      // A unit value becomes an ordinary parameter field with a slot of its own, shared with any
      // field that names the same parameter directly. From here on `source` is kParam, so code
      // looking for unit values must compare names, as CheckUnitValues does.
      if (unit != nullptr) {
        field.source = Source::kParam;
        field.name = unit;
        field.slot = Slot(field.name);
      }
    }
    const int columns = def_.page.columns;
    field.line = OptionalInt(table, prefix, "linha", 0, 0, LastLine(lines));
    field.column = OptionalInt(table, prefix, "coluna", 0, 0, columns - 1, true);
    // The column is read first because it limits the width: on a page of 80 columns, a field at
    // column 70 can be at most 10 wide. Both keys are required, so no field gets a position by
    // default.
    field.width = OptionalInt(table, prefix, "largura", 1, 1, columns - field.column, true);
    field.align = static_cast<Align>(
        Choice(table, prefix, "alinhamento", {"esquerda", "direita", "centro", "decimal"}, 0));
    field.bold = OptionalBool(table, prefix, "negrito", false);
    // 0 stands for no size of its own. It cannot be confused with a written size, since those
    // start at 4.
    field.font_size = OptionalNumber(table, prefix, "tamanho", 0, 4, 72);
    field.mask =
        static_cast<Mask>(Choice(table, prefix, "formato", {"texto", "cpf_cnpj", "data"}, 0));
    return field;
  }

  Rule ParseRule(const toml::table& table, const std::string& prefix, int lines) {
    CheckKeys(table, prefix, {"linha", "de", "ate", "estilo"});
    Rule rule;
    const int columns = def_.page.columns;
    rule.line = OptionalInt(table, prefix, "linha", 0, 0, LastLine(lines));
    rule.from = OptionalInt(table, prefix, "de", 0, 0, columns - 1);
    // Without 'ate' the rule runs to the last column. The lower limit is from + 1, so `to` is
    // greater than `from`; with 80 columns, 'de' = 79 leaves 80 as the only value allowed for
    // 'ate'.
    rule.to = OptionalInt(table, prefix, "ate", columns, rule.from + 1, columns);
    rule.style = static_cast<RuleStyle>(
        Choice(table, prefix, "estilo", {"fina", "grossa", "dupla", "pontilhada", "fundo"}, 0));
    return rule;
  }

  // Gives each parameter name one index in shown_parameters, in order of first use: fields showing
  // A, B and A get slots 0, 1 and 0. The list only grows at its end, so a slot already stored in a
  // field stays valid. Reordering or removing entries would break the fields parsed before.
  int Slot(const std::string& name) {
    for (std::size_t i = 0; i < def_.shown_parameters.size(); ++i) {
      if (def_.shown_parameters[i] == name) return static_cast<int>(i);
    }
    def_.shown_parameters.push_back(name);
    return static_cast<int>(def_.shown_parameters.size() - 1);
  }

  // Both members are references, so the caller's path and Definition must outlive the Parser.
  // ParseDefinition meets this by using a temporary within one expression.
  const std::string& path_;
  Definition& def_;
};

}  // namespace

// `path` is used for messages and stored in the result; nothing is read from disk here. If a check
// fails the exception leaves the function, so a partly filled definition is not returned.
Definition ParseDefinition(std::string_view text, const std::string& path) {
  Definition definition;
  definition.path = path;
  toml::table root;
  try {
    root = toml::parse(text, path);
  } catch (const toml::parse_error& e) {
    throw Exception("definição '" + path + "', linha " + std::to_string(e.source().begin.line) +
                    ": erro de sintaxe: " + std::string(e.description()));
  }
  Parser(path, definition).Parse(root);
  return definition;
}

Definition LoadDefinition(const std::string& path) {
  // A folder opens as a stream that reads nothing, which would pass for an empty definition.
  std::error_code error;
  // The error_code overload keeps a missing file from throwing here. Such a path passes both tests
  // below and is reported as not found when the stream fails to open.
  const std::filesystem::file_status status =
      std::filesystem::status(os::PathFromUtf8(path), error);
  if (std::filesystem::is_directory(status)) {
    throw Exception("a definição '" + path + "' é uma pasta");
  }
  // A device or a FIFO would be read without end, or block: only a regular file is a definition,
  // and one of a bounded size (the shipped one is about 10 KB).
  constexpr std::size_t kMaxDefinitionBytes = std::size_t{1} << 20;
  if (os::IsDevice(path) ||
      (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))) {
    throw Exception("a definição '" + path + "' não é um arquivo comum");
  }
  std::ifstream in(os::PathFromUtf8(path), std::ios::binary);
  if (!in) throw Exception("definição não encontrada: '" + path + "'");
  // One byte more than the limit is requested so that a larger file can be told from one exactly
  // at it: 1048576 bytes are accepted, while 1048577 fill the buffer and are refused. The size is
  // judged by what was read, not by what the file system reports.
  std::string text(kMaxDefinitionBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets the eof and fail bits in normal use, so only bad(), a real
  // read error, is tested. gcount then gives the true length.
  if (in.bad()) throw Exception("não foi possível ler a definição '" + path + "'");
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxDefinitionBytes) {
    throw Exception("a definição '" + path + "' passa de 1 MiB");
  }
  return ParseDefinition(text, path);
}

std::string DefaultDefinitionPath() {
  // Beside the program in the build folder; in an installed tree, in share/krw beside bin.
  const std::string name = "definitions/DemonstracaoLucroPresumidoUnidImob.toml";
  const std::string beside = os::ProgramPath(name);
  const std::string installed = os::ProgramPath("../share/krw/" + name);
  std::error_code error;
  // The installed copy is chosen only when it exists and the one beside the program does not. With
  // neither present the path beside the program is returned, so that is the one the loading error
  // names. The error_code overloads make a failed lookup count as absent instead of throwing.
  if (!std::filesystem::exists(os::PathFromUtf8(beside), error) &&
      std::filesystem::exists(os::PathFromUtf8(installed), error)) {
    return installed;
  }
  return beside;
}

}  // namespace krw::render
