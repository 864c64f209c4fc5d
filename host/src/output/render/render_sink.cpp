// The rendering sink: the report's calls go to the layout (layout.cpp), placed on the print's
// thread or recorded for the layout thread that plays them back beside it; at the end the
// spooled pages are replayed through the renderer of the chosen format (replay.cpp).

#include <memory>
#include <string>
#include <vector>

#include "krw/host/render_sink.h"
#include "output/render/layout.h"

namespace krw::render {

// Takes the report's calls and passes each one that changes the layout down one of two paths. When
// Tape() gives a tape, the call is written on it as a kind byte and its arguments; otherwise the
// Layout method that does the work runs at once. Finish comes after the last such call, since it
// ends the recording and renders what was spooled. Warnings depends on the overflow counts that
// rendering gathers, so it has nothing to report before Finish.
RenderSink::RenderSink(Definition definition, std::FILE* out, RenderOptions options)
    : layout_(std::make_unique<Layout>(std::move(definition), out, options)) {}

RenderSink::~RenderSink() = default;

void RenderSink::SetValue(std::string_view name, std::string_view value) {
  Layout& s = *layout_;
  if (CallTape* tape = s.Tape()) {
    // Room is reserved once for the whole record, so this sum has to cover every put below it.
    tape->Reserve(1 + CallTape::TextRoom(name.size()) + CallTape::TextRoom(value.size()));
    tape->PutByte(kCallValue);
    tape->PutText(name);
    tape->PutText(value);
    return;
  }
  s.SetValue(name, value);
}

void RenderSink::PrintSection(int section) {
  Layout& s = *layout_;
  // Checked before recording, so a bad number raises at the report's own call instead of during
  // playback. With five sections, 0 to 4 pass the range test, and only then is the pointer looked
  // up.
  if (section < 0 || static_cast<std::size_t>(section) >= s.front.section_count ||
      s.front.sections[section] == nullptr) {
    throw Exception("definição '" + s.def.path + "': seção " + std::to_string(section) +
                    " não definida");
  }
  if (CallTape* tape = s.Tape()) {
    tape->Reserve(1 + CallTape::kMaxNumberBytes);
    tape->PutByte(kCallSection);
    tape->PutNumber(static_cast<uint64_t>(section));
    return;
  }
  s.PrintSection(section);
}

void RenderSink::HeaderCreated() {}

void RenderSink::HeaderCompany(int company) {
  Layout& s = *layout_;
  if (CallTape* tape = s.Tape()) {
    tape->Reserve(1 + CallTape::kMaxNumberBytes);
    tape->PutByte(kCallCompany);
    // A negative code is sign-extended: -1 is recorded as 2^64 - 1, which converts back to -1.
    tape->PutNumber(static_cast<uint64_t>(static_cast<int64_t>(company)));
    return;
  }
  s.HeaderCompany(company);
}

void RenderSink::HeaderEstab(std::string_view estab) {
  Layout& s = *layout_;
  if (CallTape* tape = s.Tape()) {
    tape->Reserve(1 + CallTape::TextRoom(estab.size()));
    tape->PutByte(kCallEstab);
    tape->PutText(estab);
    return;
  }
  s.HeaderEstab(estab);
}

ReportSink::Note RenderSink::NoteBefore(int section) const {
  // The rendered fields show the unit of the unit headings ("unidade"); no month.
  return layout_->def.table.RoleOf(section) == TableLayout::Role::kUnit ? Note::kUnit
                                                                         : Note::kNone;
}

void RenderSink::UnitShown(int64_t unit) {
  Layout& s = *layout_;
  if (CallTape* tape = s.Tape()) {
    tape->Reserve(1 + CallTape::kMaxNumberBytes);
    tape->PutByte(kCallUnit);
    tape->PutNumber(static_cast<uint64_t>(unit));
    return;
  }
  s.UnitShown(unit);
}

void RenderSink::EndOfPage(bool flag) {
  // A false flag returns before Tape(), so it neither records anything nor decides on a layout
  // thread.
  if (!flag) return;
  Layout& s = *layout_;
  if (CallTape* tape = s.Tape()) {
    tape->Reserve(1);
    tape->PutByte(kCallEndOfPage);
    return;
  }
  s.EndOfPage();
}

void RenderSink::Finish() {
  Layout& s = *layout_;
  // The layout thread changes the pages and pending bands used below, so it has to end first.
  s.JoinBeside();
  s.FlushPending();
  if (s.pages == 0) {
    // The page is opened first because the replay rejects a no-data record that no page record
    // precedes.
    s.OpenPage(false, false);
    s.spool.PutByte(kNoDataRecord);
  } else {
    s.PlaceClosing();
  }
  // Rendering rewinds the spool and prints the page total, as in "Página 1 de 3", so nothing may
  // be placed after this point.
  s.Render();
}

int RenderSink::PageCount() const {
  return layout_->pages;
}

std::vector<std::string> RenderSink::Warnings() const {
  // Indexed by the numeric value of HostValue: the words must keep that enum's order.
  static constexpr const char* kValueWords[] = {
      "titulo",        "empresa",      "empresa_cnpj",  "estabelecimento", "estabelecimento_cnpj",
      "emissao",       "pagina",       "responsavel",   "contador",        "assinatura_digital",
      "unidade",       "unidade_descricao", "unidade_contrato",               "resumo_grupo",
      "resumo_bloco",  "resumo_linhas", "resumo_valor", "resumo_base",     "resumo_pis",
      "resumo_cofins"};
  const Definition& def = layout_->def;
  std::vector<std::string> warnings;
  const auto report = [&](const Band& band, const std::string& where) {
    for (const Field& field : band.fields) {
      // Counts are keyed by the field's address, so the bands passed in must be the layout's own,
      // never copies.
      const auto found = layout_->overflows.find(&field);
      if (found == layout_->overflows.end()) continue;
      std::string name;
      switch (field.source) {
        case Source::kParam:
          // "#total" is reported as "total".
          name = field.name[0] == '#' ? field.name.substr(1) : field.name;
          break;
        case Source::kValue:
          name = kValueWords[static_cast<int>(field.value)];
          break;
        case Source::kText:
          name = "'" + field.text + "'";
          break;
      }
      warnings.push_back("aviso: o campo " + name + " " + where + " não coube na coluna em " +
                         std::to_string(found->second) +
                         (found->second == 1 ? " linha" : " linhas"));
    }
  };
  report(def.header, "do cabeçalho");
  for (const auto& [number, band] : def.sections)
    report(band, "da seção " + std::to_string(number));
  report(*layout_->closing,
         layout_->closing == &def.closing ? "do encerramento" : "do encerramento assinado");
  report(def.summary.title, "do título do resumo");
  report(def.summary.group, "do grupo do resumo");
  report(def.summary.row, "da linha do resumo");
  return warnings;
}

}  // namespace krw::render
