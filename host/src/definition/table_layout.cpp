// The [tabela] of a definition: which section is a detail line, a heading or a total to the
// table outputs and the company summary, and which value fills which column.

#include "definition/table_layout.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <vector>

#include "krw/platform.h"

namespace krw::render {
namespace {

using Role = TableLayout::Role;

// Reads the [tabela] part of a definition into a TableLayout, stopping with an Exception at the
// first thing it cannot accept. Parse takes the parts in turn: CheckKeys refuses unknown keys,
// Sections marks each listed section in the `roles` vector, which is indexed by section number,
// and Name, Names and Text fetch the names of values and the fixed texts. All parts share that one
// vector, which is how a section claimed twice is found. Messages carry the definition's path and
// the line in the TOML source.
constexpr int kMaxSection = 9999;

// Works directly on the caller's layout and is meant for a single call: ParseTableLayout makes
// one, runs Parse and drops it.
class TableParser {
 public:
  TableParser(const std::string& path, TableLayout& layout) : path_(path), layout_(layout) {}

  void Parse(const toml::table& table) {
    // Each key read below must also stand in the list of its part, or definitions that use it are
    // refused as having an unknown key.
    CheckKeys(table, "tabela",
              {"linha", "total", "separadores", "empreendimento", "operacao", "unidade"});
    // Starts from an empty layout, since roles left from an earlier parse would make the same
    // sections look claimed twice. The fields are filled as parsing goes on, so the layout is
    // complete only once Parse returns.
    layout_ = TableLayout{};
    layout_.present = true;
    // The one optional part, and the one that is a plain list instead of a table with `secoes`.
    if (const toml::node* node = table.get("separadores")) {
      Sections(*node, "tabela.separadores", Role::kSeparator);
    }
    const toml::table& line = Part(table, "linha");
    CheckKeys(line, "tabela.linha",
              {"secoes", "bloco", "blocos", "competencia", "bloco_da_competencia", "valor", "base",
               "cst_pis", "pis", "cst_cofins", "cofins"});
    Sections(line, "tabela.linha", Role::kLine);
    layout_.block = Name(line, "tabela.linha", "bloco");
    layout_.blocks = Names(line, "tabela.linha", "blocos");
    layout_.competence = Name(line, "tabela.linha", "competencia");
    // Read with Text, not Name, so it may be left out and is then empty; `prefixo` below works the
    // same way.
    layout_.competence_block = Text(line, "tabela.linha", "bloco_da_competencia");
    layout_.value = Name(line, "tabela.linha", "valor");
    layout_.base = Name(line, "tabela.linha", "base");
    layout_.cst_pis = Name(line, "tabela.linha", "cst_pis");
    layout_.pis = Name(line, "tabela.linha", "pis");
    layout_.cst_cofins = Name(line, "tabela.linha", "cst_cofins");
    layout_.cofins = Name(line, "tabela.linha", "cofins");

    const toml::table& total = Part(table, "total");
    CheckKeys(total, "tabela.total", {"secoes", "rotulo", "valor", "base", "pis", "cofins"});
    Sections(total, "tabela.total", Role::kTotal);
    layout_.total_label = Name(total, "tabela.total", "rotulo");
    layout_.total_value = Name(total, "tabela.total", "valor");
    layout_.total_base = Name(total, "tabela.total", "base");
    layout_.total_pis = Name(total, "tabela.total", "pis");
    layout_.total_cofins = Name(total, "tabela.total", "cofins");

    const toml::table& development = Part(table, "empreendimento");
    CheckKeys(development, "tabela.empreendimento", {"secoes", "valor"});
    Sections(development, "tabela.empreendimento", Role::kDevelopment);
    layout_.development = Name(development, "tabela.empreendimento", "valor");

    const toml::table& operation = Part(table, "operacao");
    CheckKeys(operation, "tabela.operacao", {"secoes", "valor", "prefixo"});
    Sections(operation, "tabela.operacao", Role::kOperation);
    layout_.operation = Name(operation, "tabela.operacao", "valor");
    layout_.operation_prefix = Text(operation, "tabela.operacao", "prefixo");

    const toml::table& unit = Part(table, "unidade");
    CheckKeys(unit, "tabela.unidade", {"secoes", "adquirente", "data_operacao", "tipo_unidade"});
    Sections(unit, "tabela.unidade", Role::kUnit);
    layout_.buyer = Name(unit, "tabela.unidade", "adquirente");
    layout_.operation_date = Name(unit, "tabela.unidade", "data_operacao");
    layout_.unit_type = Name(unit, "tabela.unidade", "tipo_unidade");
  }

 private:
  // Takes the place to blame from the caller and reports its first line. Being noreturn, it lets
  // the methods below use a pointer right after the null check that calls it.
  [[noreturn]] void Fail(const toml::source_region& where, const std::string& message) const {
    throw Exception("definição '" + path_ + "', linha " + std::to_string(where.begin.line) + ": " +
                    message);
  }

  void CheckKeys(const toml::table& table, std::string_view prefix,
                 std::initializer_list<std::string_view> allowed) const {
    // Looks only at the keys directly in this table; Parse calls it again for each nested part.
    // The message gives the full path, as in 'tabela.linha.xyz', and points at the key, not its
    // value.
    for (const auto& [key, node] : table) {
      bool known = false;
      for (std::string_view name : allowed) known = known || key.str() == name;
      if (!known) {
        Fail(key.source(),
             "chave desconhecida '" + std::string(prefix) + "." + std::string(key.str()) + "'");
      }
    }
  }

  // A part every table needs: [tabela.KEY].
  const toml::table& Part(const toml::table& table, std::string_view key) const {
    const toml::node* node = table.get(key);
    // A missing part has no position of its own, so the message points at the enclosing table; a
    // part of the wrong type is blamed where it stands.
    if (node == nullptr) Fail(table.source(), "falta [tabela." + std::string(key) + "]");
    const toml::table* part = node->as_table();
    if (part == nullptr)
      Fail(node->source(), "'tabela." + std::string(key) + "' deve ser uma tabela");
    return *part;
  }

  std::string Text(const toml::table& table, std::string_view prefix, std::string_view key) const {
    const toml::node* node = table.get(key);
    // An absent key gives an empty text, while one that is not a string fails. Numbers are not
    // converted.
    if (node == nullptr) return std::string();
    const auto* value = node->as_string();
    if (value == nullptr) {
      Fail(node->source(),
           "'" + std::string(prefix) + "." + std::string(key) + "' deve ser um texto");
    }
    return value->get();
  }

  // The name of a value the report sets; required.
  std::string Name(const toml::table& table, std::string_view prefix, std::string_view key) const {
    std::string name = Text(table, prefix, key);
    // Text gives the same empty result for an absent key and for "", and both are refused here.
    // The second lookup only picks the position: the key's value if it exists, otherwise the
    // table.
    if (name.empty()) {
      const toml::node* node = table.get(key);
      Fail(node != nullptr ? node->source() : table.source(),
           "falta o nome do valor '" + std::string(key) + "' em '" + std::string(prefix) + "'");
    }
    return name;
  }

  // A list of texts, none empty, none twice; required.
  std::vector<std::string> Names(const toml::table& table, std::string_view prefix,
                                 std::string_view key) const {
    const std::string where = std::string(prefix) + "." + std::string(key);
    const toml::node* node = table.get(key);
    if (node == nullptr) Fail(table.source(), "falta a chave '" + where + "'");
    const toml::array* list = node->as_array();
    // An empty list is refused like a value of the wrong type, so the result holds at least one
    // name.
    if (list == nullptr || list->empty()) {
      Fail(node->source(), "'" + where + "' deve ser uma lista de textos");
    }
    std::vector<std::string> names;
    for (const toml::node& item : *list) {
      const auto* text = item.as_string();
      if (text == nullptr || text->get().empty()) {
        Fail(item.source(), "'" + where + "' deve ser uma lista de textos");
      }
      // Compares exactly, so names that differ in case count as different. The order of the list
      // is kept.
      if (std::find(names.begin(), names.end(), text->get()) != names.end()) {
        Fail(item.source(), "'" + where + "': '" + text->get() + "' aparece duas vezes");
      }
      names.push_back(text->get());
    }
    return names;
  }

  // `secoes` of a part (or the list itself, for the separators): each section given the role.
  void Sections(const toml::table& table, std::string_view prefix, Role role) {
    const toml::node* node = table.get("secoes");
    if (node == nullptr) {
      Fail(table.source(), "falta a chave 'secoes' em '" + std::string(prefix) + "'");
    }
    // Hands the list to the overload below, which the separators call directly.
    Sections(*node, std::string(prefix) + ".secoes", role);
  }
  void Sections(const toml::node& node, const std::string& where, Role role) {
    const toml::array* list = node.as_array();
    if (list == nullptr || list->empty()) {
      Fail(node.source(), "'" + where + "' deve ser uma lista de números de seção ([9, 16])");
    }
    for (const toml::node& item : *list) {
      const auto* number = item.as_integer();
      // The range is tested before the conversion to size_t, where a negative number would turn
      // into a huge index. The upper limit also keeps `roles` to at most 10000 entries. The
      // message spells out 9999, so it has to change along with kMaxSection.
      if (number == nullptr || number->get() < 0 || number->get() > kMaxSection) {
        Fail(item.source(), "'" + where + "': número de seção inválido (de 0 a 9999)");
      }
      const auto section = static_cast<std::size_t>(number->get());
      // Grows only as far as the highest section seen: [9, 16] makes the vector 10 and then 17
      // long, with 10 to 15 left as kNone. Code that reads `roles` must therefore check a section
      // against its size first.
      if (section >= layout_.roles.size()) layout_.roles.resize(section + 1, Role::kNone);
      // Also catches a number repeated within one list, since its first appearance has already set
      // the role.
      if (layout_.roles[section] != Role::kNone) {
        Fail(item.source(),
             "a seção " + std::to_string(section) + " aparece em mais de uma parte de [tabela]");
      }
      layout_.roles[section] = role;
    }
  }

  // References, not copies: the path and the layout must outlive the parser.
  const std::string& path_;
  TableLayout& layout_;
};

}  // namespace

// Replaces whatever the layout held before, and lets the parser's Exception through to the caller.
void ParseTableLayout(const toml::table& table, const std::string& path, TableLayout& layout) {
  TableParser(path, layout).Parse(table);
}

}  // namespace krw::render
