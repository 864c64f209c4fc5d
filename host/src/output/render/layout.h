#pragma once

// The print as the rendering sink lays it out. Three parts share it:
// - render_sink.cpp: the report's calls, placed at once or recorded on the tape of the layout
//   thread;
// - layout.cpp: the values the report set, the bands placed into pages and spooled, and the
//   layout thread that plays the tape back;
// - replay.cpp: once the page count is known, the spooled pages played back through the
//   renderer of the chosen format, on the print's thread or on page workers.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "krw/host/render_sink.h"
#include "output/company_summary.h"
#include "output/render/call_tape.h"
#include "output/render/renderer.h"
#include "output/render/spool.h"
#include "output/render/value_slots.h"
#include "print/threads.h"

namespace krw::render {

// The records of the spool.
inline constexpr uint8_t kPageRecord = 'P';
inline constexpr uint8_t kBandRecord = 'B';
inline constexpr uint8_t kNoDataRecord = 'N';

// The calls recorded on the tape of a print laid out on its own thread.
inline constexpr uint8_t kCallValue = 'V';
inline constexpr uint8_t kCallSection = 'S';
inline constexpr uint8_t kCallCompany = 'C';
inline constexpr uint8_t kCallEstab = 'E';
inline constexpr uint8_t kCallEndOfPage = 'P';
inline constexpr uint8_t kCallUnit = 'U';

// A band waiting to be placed, with the values its parameter fields show.
struct Placement {
  int section;
  const Band* band;
  std::vector<std::string> values;
};

// What a page header shows of its company or establishment.
struct HeaderParty {
  std::string text;  // "code - name", or the code
  std::string id;    // CNPJ, formatted; empty when unknown
};

// The print as it is laid out: the values the report set, the pages placed so far (spooled), the
// bands waiting to go on a page together, and the page header's company and establishment.
struct RenderSink::Layout {
  // What the print's thread reads at every call, on a cache line of its own: the layout thread
  // writes the rest of the layout all the time, and a line shared with it would go back and
  // forth between their processors at every call.
  struct alignas(64) Front {
    const Band* const* sections = nullptr;  // by number; null where the definition has none
    std::size_t section_count = 0;
    CallTape* tape = nullptr;  // beside's, while it plays
    bool decided = false;      // whether the calls go to a layout thread is decided
  };
  Front front;

  Definition def;
  std::FILE* out;
  RenderOptions options;
  const FormatSettings settings;
  std::vector<const Band*> sections;  // by number; null where the definition has none
  // The slots of the parameters each section's fields show, in the fields' order: what a band
  // spools, without going through its captions and host values.
  std::vector<std::vector<std::size_t>> section_slots;  // by number
  // The band closing each company's statement: the definition's signed one in a signed print,
  // where it has one, else its closing band. The spool numbers it one past the last section.
  const Band* closing = nullptr;
  int closing_section = 0;
  ValueSlots slots;
  std::vector<std::string> values;  // by slot of a shown parameter
  // The sums of the company's printed lines, placed as its summary before its closing band;
  // followed only when the definition has a summary.
  bool summary_on = false;
  output::CompanySummary summary{settings, def.table};
  std::vector<int> summary_slots;  // by slot: the summary's value it is (FollowedOf), or -1
  int body_lines = 0;

  Spool spool{options.spool_folder};
  bool page_open = false;
  int used = 0;  // lines of the open page's body in use
  int pages = 0;
  // The bands waiting to be placed are the first `pending_count`; the placements after them
  // are kept for their strings' storage.
  std::vector<Placement> pending;
  std::size_t pending_count = 0;
  int pending_lines = 0;
  Placement repeat{0, nullptr, {}};  // the band repeated on the next pages, when `has_repeat`
  bool has_repeat = false;

  // The page header's company and establishment, and what the name table says of them.
  int company = 0;
  bool has_company = false;
  std::string estab;
  HeaderParty company_party, estab_party;
  // A section has been placed since the last closing band.
  bool bands_since_closing = false;
  std::map<int, HeaderParty> companies;
  std::map<std::pair<int, std::string>, HeaderParty> estabs;

  DocumentInfo info;
  std::vector<std::string> authors;  // the companies of the pages, first kAuthors of them
  bool authors_cut = false;          // more companies than those

  // Fields whose text was wider than their column, with the number of lines it happened on.
  std::map<const Field*, int> overflows;

  // Pages are replayed kPagesPerChunk at a time: where each chunk's first page starts in the
  // spool, and where the spool ends.
  static constexpr int kPagesPerChunk = 16;
  static constexpr unsigned kMaxWorkers = 16;
  std::vector<uint64_t> chunk_starts;
  uint64_t spool_end = 0;

  Layout(Definition d, std::FILE* o, RenderOptions opt);

  // --- Placing bands into pages (layout.cpp).

  void Snapshot(Placement& placement, int section, const Band* band) const;
  void WriteBand(const Placement& placement);
  static void CopyPlacement(Placement& to, const Placement& from);
  void Describe();
  void OpenPage(bool automatic, bool group_repeats);
  void PlaceTogether(const Placement* group, std::size_t count, int lines);
  void PlaceAlone(int section, const Band* band);
  void PlaceClosing();
  int SummarySection(const Band* band) const;
  const Band* SummaryBand(uint64_t section) const;
  std::string SummaryText(HostValue value, const output::SummaryGroup& group, int block) const;
  void PlaceSummaryBand(const Band& band, const output::SummaryGroup* group, int block);
  void PlaceSummary();
  void FlushPending();
  static HeaderParty Shown(const std::string& code, const PartyName* name);
  void UpdateEstab();

  // The report's calls, placed as they come (on the print's thread, or played back from the
  // tape on the layout thread).
  void SetValue(std::string_view name, std::string_view value);
  void PrintSection(int section);
  void HeaderCompany(int code);
  void UnitShown(int64_t unit);
  void HeaderEstab(std::string_view code);
  void EndOfPage();

  // --- The layout thread (layout.cpp).

  // Whether the calls go to a layout thread beside the print's: decided at the first call,
  // when the print is under way and the prints in progress are counted. Null: they are placed
  // on the print's thread.
  CallTape* Tape() {
    if (front.decided) [[likely]] {
      return front.tape;
    }
    return StartTape();
  }
  CallTape* StartTape();
  bool LayoutThreadWanted() const;
  void Play(CallTape& played);
  void JoinBeside();

  // --- Playing the spooled pages back (replay.cpp).

  // What the replay of pages keeps aside: the page header's texts, scratch texts, and the fields
  // whose text was wider than their column. Each worker replaying pages has its own.
  struct Replay {
    HeaderParty company, estab;
    std::string responsible, host, spooled, text, clean, masked;
    std::map<const Field*, int> overflows;
  };

  std::string IssuedText() const;
  void HostText(HostValue value, const HeaderParty& page_company, const HeaderParty& page_estab,
                const std::string& page_responsible, int page, int page_count,
                const std::string& issued, std::string& text) const;
  static std::string_view FieldText(const Field& field, std::string_view value,
                                    std::string& scratch);
  std::string_view Shown(const Field& field, std::string_view value, Replay& r) const;
  std::unique_ptr<Renderer> MakeRenderer(std::FILE* to) const;
  template <typename Records, typename PageDone>
  void ReplayPages(Records& in, Renderer& renderer, int& page, const std::string& issued, Replay& r,
                   PageDone page_done) const;
  void Progress(int page) const;
  void Render();
  bool ReplayInParallel(Renderer& renderer, const std::string& issued, Replay& replay);

  // The tape and the thread playing it. Going away without Close() (the print failed on its
  // own thread), it stops the player and waits for it.
  struct Beside {
    CallTape tape;
    std::unique_ptr<print::WorkerPool> player;  // one worker
    Beside() = default;
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;
    ~Beside() {
      tape.Abandon();
      player.reset();
    }
  };
  // Last, so that it goes first: the thread stops before what it lays out goes away.
  std::unique_ptr<Beside> beside;
};

}  // namespace krw::render
