// What the pages show: the returns book (companies, months, warnings) and the removal of a month,
// the unit register, and the parameter form with the command line's own intake.

#include "krw/host/parameters.h"
#include "server_parts.h"

namespace krw::serve {

// Turns the returns book and the report's parameter definitions into the JSON the pages read, and
// takes back two kinds of input: a month to remove and a filled form. The book is read through
// BookSource on each call, with nothing cached, so a page loaded after a removal shows the new
// state. A removal must first take the write turn, which it holds until its answer is set. Form
// values go through one intake, whether they are merely checked or also kept for a print.
Json Server::Book() {
  Json companies = Json::array();
  const std::vector<BookReturn> returns = book_->ListReturns(std::nullopt);
  const std::vector<BookWarning> warnings = book_->ListWarnings(std::nullopt);
  std::vector<BookCompany> listed = book_->ListCompanies();
  // A company with months but no row in EMPRESA still shows, by its code.
  for (const BookReturn& entry : returns) {
    // The search covers the companies added by this loop too, so one with several entries but no
    // row of its own is listed once, with the cnpj of its first entry.
    bool known = false;
    for (const BookCompany& company : listed) known = known || company.code == entry.company;
    if (!known) listed.push_back({entry.company, "", entry.cnpj});
  }
  for (const BookCompany& company : listed) {
    // The current entry of each month, and apart the entries a later file replaced or that
    // were removed.
    Json months = Json::array();
    Json history = Json::array();
    for (const BookReturn& entry : returns) {
      if (entry.company != company.code) continue;
      (entry.state == "vigente" ? months : history)
          .push_back({{"mes", entry.month},
                      {"tipo", entry.type},
                      {"arquivo", entry.file},
                      {"sha256", entry.sha256},
                      {"importado_em", entry.imported_at},
                      {"unidades", entry.units},
                      {"f200", entry.f200},
                      {"f205", entry.f205},
                      {"f210", entry.f210},
                      {"vl_tot_rec", entry.total_received},
                      {"vl_pis", entry.total_pis},
                      {"vl_cofins", entry.total_cofins},
                      {"avisos", entry.warnings},
                      {"situacao", entry.state}});
    }
    Json notes = Json::array();
    for (const BookWarning& warning : warnings) {
      if (warning.company != company.code) continue;
      notes.push_back({{"mes", warning.month},
                       {"arquivo", warning.file},
                       {"linha", warning.line},
                       {"registro", warning.record},
                       {"campo", warning.field},
                       {"regra", warning.rule},
                       {"encontrado", warning.found},
                       {"esperado", warning.expected}});
    }
    companies.push_back({{"codigo", company.code},
                         {"nome", company.name},
                         {"cnpj", company.cnpj},
                         {"meses", months},
                         {"historico", history},
                         {"avisos", notes}});
  }
  return Json{{"ok", true}, {"empresas", companies}};
}

Json Server::Units(int64_t company) {
  Json units = Json::array();
  for (const BookUnit& unit : book_->ListUnits(company)) {
    units.push_back({{"numcadimob", unit.numcadimob},
                     {"estabelecimento", unit.establishment},
                     {"empreendimento", unit.development},
                     {"descricao", unit.description},
                     {"contrato", unit.contract},
                     {"adquirente", unit.buyer},
                     {"tipo", unit.type},
                     {"primeiro_mes", unit.first_month},
                     {"ultimo_mes", unit.last_month}});
  }
  return Json{{"ok", true}, {"units", units}};
}

void Server::Remove(const Json& body, httplib::Response& res) {
  const auto company = body.find("empresa");
  const auto month = body.find("mes");
  if (company == body.end() || !company->is_number_integer() || month == body.end() ||
      !month->is_string()) {
    return SendError(res, 400, "pedido inválido");
  }
  // Keeps the book's rule that removals do not overlap: the turn is tried once, without waiting,
  // and a second request gets 409 instead of queueing. It is released when the method returns,
  // also by an exception.
  const WriteTurn turn(writing_);
  if (!turn.taken) {
    return SendError(res, 409, kBusy);
  }
  try {
    // One month goes in the list, so the answer has that month's line; a month the company does
    // not hold raises Exception and lands in the handler below.
    const std::vector<std::string> lines =
        book_->RemoveMonths(company->get<int64_t>(), {month->get<std::string>()});
    SendJson(res, Json{{"ok", true}, {"lines", lines}});
  } catch (const Exception& e) {
    // A refusal by the book is an answered request, not a transport error: the status stays 200
    // and the page tells it by "ok" being false.
    SendError(res, 200, app::OneLine(e.what()));
  }
}

Json Server::Parameters() const {
  Json list = Json::array();
  for (const UserParameter& parameter : definition_.parameters) {
    Json options = Json::array();
    for (const auto& [value, meaning] : parameter.options) {
      options.push_back({{"valor", value}, {"significado", meaning}});
    }
    // A parameter without a default gives null in "padrao", which the form can tell from a default
    // that is an empty text.
    list.push_back(
        {{"nome", parameter.name},
         {"legenda", parameter.caption},
         {"tipo", ParameterKindName(parameter.kind)},
         {"padrao", parameter.default_value ? Json(*parameter.default_value) : Json(nullptr)},
         {"ajuda", parameter.hint},
         {"opcoes", options}});
  }
  Json formats = Json::array();
  // These names come back as "format" in a print request, so each must be one that FormatNamed
  // knows and StartPrint accepts.
  for (const char* name : {"html", "pdf", "xlsx", "csv", "text"}) formats.push_back(name);
  return Json{{"ok", true}, {"parametros", list}, {"formatos", formats}};
}

namespace {

// The intake's message as the form shows it: the command line's "informe --param NAME=..."
// is the field itself here.
std::string FormMessage(std::string message) {
  // Cuts from the semicolon to the end: "valor ausente; informe --param X=..." becomes "valor
  // ausente". A message without the hint passes unchanged.
  const std::size_t hint = message.find("; informe --param");
  if (hint != std::string::npos) message.erase(hint);
  return message;
}

}  // namespace

// On success fills `taken`, if given, and leaves `refused` alone; on a ParameterError fills
// `refused` with the field and message and leaves `taken` alone. A null `taken` only checks the
// form.
bool Server::Intake(const Json& body, Json& refused, std::vector<GivenParameter>* taken) {
  std::vector<GivenParameter> given;
  const auto values = body.find("params");
  if (values != body.end() && values->is_object()) {
    for (const auto& [name, value] : values->items()) {
      // A value that is not a JSON string is skipped, so a number 5 counts as not given while "5"
      // is taken. A missing or non-object "params" likewise gives an empty list, and the
      // definitions decide whether that is enough.
      if (!value.is_string()) continue;
      given.push_back({name, value.get<std::string>()});
    }
  }
  try {
    std::vector<GivenParameter> checked =
        TakeParameters(definition_.parameters, given, PtBrSettings());
    if (taken != nullptr) *taken = std::move(checked);
    return true;
  } catch (const ParameterError& e) {
    refused = Json{{"ok", false},
                   {"field", e.Parameter().empty() ? Json(nullptr) : Json(e.Parameter())},
                   {"message", FormMessage(e.what())}};
    return false;
  }
}

}  // namespace krw::serve
