// PDF written by the host itself: the definition's paper, the text in the definition's font family
// (its regular and bold TrueType faces embedded as subsets, one glyph per character at the face's
// unscaled advances), rules and shading as path operators, each page's content compressed.
//
// The renderer lays the page out; the bytes are written by the layers below it: pdf_file (the
// objects, streams and trailer), pdf_fonts (the faces' subsets and maps), pdf_content (a page's
// operators), page_compression (the threads that compress the pages) and pdf_chunk (the pages
// rendered on page workers, on their way to the file).
//
// Made on no stream, it is a page worker's: it renders chunks of pages into memory, deflated,
// with the characters it met first in each; a page names its characters by codes of their own,
// and the fonts give the characters their ids when they are written, in the characters' order,
// so that the file's bytes are those one renderer gives alone, whatever the number of workers
// and the order they finish in.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "output/pdf/page_compression.h"
#include "output/pdf/pdf_archive.h"
#include "output/pdf/pdf_chunk.h"
#include "output/pdf/pdf_content.h"
#include "output/pdf/pdf_file.h"
#include "output/pdf/pdf_fonts.h"
#include "output/pdf/true_type.h"
#include "output/render/renderer.h"

namespace krw::render::pdf {
namespace {

constexpr double kPtPerMm = 72.0 / 25.4;

class PdfRenderer final : public Renderer {
 public:
  PdfRenderer(std::FILE* out, char decimal_separator, int compressors, PdfOptions options)
      : file_(out),
        worker_(out == nullptr),
        decimal_(decimal_separator),
        options_(std::move(options)),
        compressors_(compressors) {}

  void BeginDocument(const Definition& definition, int pages) override {
    page_ = definition.page;
    title_ = definition.title;
    left_ = page_.margin_left_mm * kPtPerMm;
    top_ = page_.margin_top_mm * kPtPerMm;
    column_ = page_.ColumnWidthPt();
    line_ = page_.LineHeightPt();
    scale_ = page_.FontScale();
    height_ = page_.HeightPt();
    family_ = FindFontFamily(page_.font_family);
    faces_[0].face = family_.regular.get();
    faces_[0].resource = "F1";
    faces_[1].face = family_.bold.get();
    faces_[1].resource = "F2";
    faces_[1].index = 1;
    if (!worker_ && (options_.archive || options_.signer != nullptr)) file_.KeepChecksums();
    if (!worker_ && options_.signer != nullptr) {
      digest_ = options_.signer->StartDigest();
      file_.Observe(digest_.get());
    }
    if (options_.archive) {
      for (const std::string& name : options_.fallback_families) {
        FontFamily fallback;
        try {
          fallback = FindFontFamily(name);
        } catch (const Exception&) {
          continue;  // a fallback family this machine lacks is no fault
        }
        for (const TrueTypeFont* face : {fallback.regular.get(), fallback.bold.get()}) {
          fallbacks_.emplace_back();
          fallbacks_.back().face = face;
          fallbacks_.back().resource = "F" + std::to_string(fallbacks_.size() + 2);
          fallbacks_.back().index = static_cast<uint32_t>(fallbacks_.size() + 1);
        }
        fallback_families_.push_back(std::move(fallback));
      }
    }
    if (worker_) return;
    file_.Write("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n");
    catalog_ = file_.Reserve();
    pages_ = file_.Reserve();
    resources_ = file_.Reserve();
    page_objects_.reserve(static_cast<std::size_t>(pages > 0 ? pages : 0));
    media_box_ = "[0 0 ";
    AppendNumber(media_box_, page_.WidthPt());
    media_box_ += " ";
    AppendNumber(media_box_, height_);
    media_box_ += "]";
  }

  void BeginPage(int number) override {
    page_number_ = number;
    content_.clear();
    overlays_.clear();
    for (auto& [key, font] : fonts_) {
      font.pending.clear();
      font.pending_glyphs.clear();
    }
  }

  void Text(const Field& field, int top, std::string_view text) override {
    if (text.empty()) return;
    SizedFont& font = FontFor(field);
    const double box_left = left_ + field.column * column_;
    const double box_width = field.width * column_;
    const double box_right = box_left + box_width;
    const std::size_t split =
        field.align == Align::kDecimal ? DecimalSplit(text, decimal_) : std::string_view::npos;
    field_ = &field;
    shown_ = text;
    Measure(font, text, split);
    double x = box_left;
    switch (field.align) {
      case Align::kLeft:
        break;
      case Align::kRight:
        x = box_right - run_width_;
        break;
      case Align::kCenter:
        x = box_left + (box_width - run_width_) / 2;
        break;
      case Align::kDecimal:
        x = box_right - font.fraction_width - run_before_split_;
        if (x + run_width_ > box_right) x = box_right - run_width_;
        break;
    }
    const bool overflows = x < box_left - 0.01 || x + run_width_ > box_right + 0.01;
    // The rule of every output for an amount: more characters than its columns, and it would
    // lose digits; it shows as a "#" for each column instead (OverflowsColumn).
    const bool amount = field.align == Align::kRight || field.align == Align::kDecimal;
    const bool marked = amount && (overflows || OverflowsColumn(field, text));
    double scale = 1;
    if (marked) {
      const std::string marks(static_cast<std::size_t>(field.width), '#');
      Measure(font, marks, std::string_view::npos);
      // A "#" is wider than a column: the marks are narrowed to the column's width.
      if (run_width_ > box_width) scale = box_width / run_width_;
      x = box_right - run_width_ * scale;
    } else if (overflows) {
      x = box_left;
    }
    const double line_top = top_ + (top + field.line) * line_;
    const double baseline = line_top + (line_ - font.height) / 2 + font.ascent;
    if (marked || overflows) {
      // Shown in place, clipped to its box, over the page's shading and rules (drawn at the
      // page's end): a fill drawn before the shading would be painted over.
      overlays_ += "q ";
      AppendRectangle(overlays_, box_left, line_top, box_width, line_, height_);
      overlays_ += " W n";
      const auto begin_text = [&](const SizedFont& each) {
        overlays_ += " BT /";
        overlays_ += each.face->resource;
        overlays_ += ' ';
        AppendNumber(overlays_, each.size, 6);
        overlays_ += " Tf\n";
        if (scale < 1) {
          AppendNumber(overlays_, scale * 100, 3);
          overlays_ += " Tz\n";
        }
      };
      if (!mixed_) {
        begin_text(font);
        const Placed placed{x, baseline, 0, run_glyphs_.size()};
        AppendGlyphs(overlays_, font, &placed, 1, run_glyphs_.data(), height_);
        overlays_ += "ET Q\n";
      } else {
        ForEachFaceRun(x, [&](SizedFont& each, double at, std::size_t first, std::size_t count) {
          begin_text(each);
          const Placed placed{at, baseline, first, count};
          AppendGlyphs(overlays_, each, &placed, 1, run_glyphs_.data(), height_);
          overlays_ += "ET";
        });
        overlays_ += " Q\n";
      }
    } else if (mixed_) {
      ForEachFaceRun(x, [&](SizedFont& each, double at, std::size_t first, std::size_t count) {
        each.pending.push_back({at, baseline, each.pending_glyphs.size(), count});
        each.pending_glyphs.insert(each.pending_glyphs.end(), run_glyphs_.begin() + first,
                                   run_glyphs_.begin() + first + count);
      });
    } else {
      // Shown at the end of the page, all texts of a font together after the rules.
      font.pending.push_back({x, baseline, font.pending_glyphs.size(), run_glyphs_.size()});
      font.pending_glyphs.insert(font.pending_glyphs.end(), run_glyphs_.begin(),
                                 run_glyphs_.end());
    }
  }

  // Rules and shading are collected per style and drawn at the end of the page, one path each.
  void DrawRule(const Rule& rule, int top, bool band_has_lines) override {
    const double x0 = left_ + rule.from * column_;
    const double x1 = left_ + rule.to * column_;
    const double line_top = top_ + (top + rule.line) * line_;
    const double y = band_has_lines ? line_top + line_ / 2 : line_top;
    switch (rule.style) {
      case RuleStyle::kShade:
        rules_.Shade(x0, x1, line_top);
        break;
      case RuleStyle::kDouble:
        rules_.Stroke(rule.style, x0, x1, y - 0.9);
        rules_.Stroke(rule.style, x0, x1, y + 0.9);
        break;
      default:
        rules_.Stroke(rule.style, x0, x1, y);
        break;
    }
  }

  void EndPage() override {
    std::string& out = content_;
    rules_.Append(out, height_, line_);
    for (auto& [key, font] : fonts_) AppendPending(out, font, height_);
    out += overlays_;
    overlays_.clear();
    if (worker_) {
      chunk_.AddPage(out);
      content_.clear();
      return;
    }
    if (!compression_started_) {
      compression_started_ = true;
      if (const unsigned workers = Compressors(compressors_); workers > 0) {
        compression_ = std::make_unique<PageCompression>(workers);
        if (!compression_->Running()) compression_.reset();
      }
    }
    int contents = 0, page = 0;
    std::string object = PageObject(contents, page);
    if (compression_) {
      PageCompression::Job job;
      job.contents = contents;
      job.page = page;
      job.data.swap(content_);
      job.object = std::move(object);
      compression_->Add(std::move(job), [this](PageCompression::Job& done) { WritePage(done); });
    } else {
      file_.StreamObject(contents, "", out);
      file_.BeginObject(page);
      file_.Write(object);
    }
    content_.clear();
  }

  void Describe(const DocumentInfo& info) override { info_ = info; }

  // A worker's chunk: the characters each face met first in it, then its pages, deflated.
  void TakeOutput(std::string& into) override {
    const std::vector<FaceUse*>& faces = Faces();
    chunk_.Take(into, faces.data(), faces.size());
  }

  // A worker's chunk: its characters used in the document's faces, its pages written in order
  // as the renderer alone writes its pages.
  void Append(std::string_view chunk) override {
    const std::vector<FaceUse*>& faces = Faces();
    PageChunk::ForEachPage(chunk, faces.data(), faces.size(), [this](std::string_view compressed) {
      int contents = 0, page = 0;
      const std::string object = PageObject(contents, page);
      file_.CompressedStreamObject(contents, "", compressed);
      file_.BeginObject(page);
      file_.Write(object);
    });
  }

  void EndDocument() override {
    if (compression_) {
      compression_->Drain([this](PageCompression::Job& done) { WritePage(done); });
    }
    std::string fonts;
    const auto add_font = [&](const FaceUse& use) {
      if (!use.Used()) return;
      const int font = WriteFont(file_, use);
      fonts += " /" + use.resource + " " + std::to_string(font) + " 0 R";
    };
    for (const FaceUse& use : faces_) add_font(use);
    for (const FaceUse& use : fallbacks_) add_font(use);
    file_.BeginObject(resources_);
    file_.Write("<< /Font <<" + fonts + " >> >>\nendobj\n");
    file_.BeginObject(pages_);
    std::string kids =
        "<< /Type /Pages /Count " + std::to_string(page_objects_.size()) + " /Kids [";
    for (std::size_t i = 0; i < page_objects_.size(); ++i) {
      kids += i % 10 == 0 ? "\n" : " ";
      kids += std::to_string(page_objects_[i]) + " 0 R";
    }
    kids += "] >>\nendobj\n";
    file_.Write(kids);
    std::string catalog = "<< /Type /Catalog /Pages " + std::to_string(pages_) + " 0 R";
    ArchiveInfo described{
        title_,        info_.author, info_.subject, "krw " KRW_VERSION, "krw " KRW_VERSION,
        CreationDate()};
    if (options_.archive) {
      for (std::string* text : {&described.title, &described.author, &described.subject}) {
        *text = WithoutControls(*text);
      }
      const int metadata = file_.Reserve(), profile = file_.Reserve();
      file_.PlainStreamObject(metadata, "/Type /Metadata /Subtype /XML", XmpPacket(described));
      file_.StreamObject(profile, "/N 3", SrgbIccProfile());
      catalog += " /Metadata " + std::to_string(metadata) +
                 " 0 R /OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1"
                 " /OutputConditionIdentifier (sRGB IEC61966-2.1) /RegistryName"
                 " (http://www.color.org) /Info (sRGB IEC61966-2.1) /DestOutputProfile " +
                 std::to_string(profile) + " 0 R >>]";
    }
    file_.BeginObject(catalog_);
    file_.Write(catalog + " >>\nendobj\n");
    const int info = file_.Reserve();
    file_.BeginObject(info);
    std::string dictionary = "<<";
    const auto entry = [&](const char* key, const std::string& value) {
      if (value.empty()) return;
      dictionary += std::string(" /") + key + " " + TextString(value);
    };
    entry("Title", described.title);
    entry("Author", described.author);
    entry("Subject", described.subject);
    entry("Creator", described.creator);
    entry("Producer", described.producer);
    dictionary += " /CreationDate (" + described.created + ") >>\nendobj\n";
    file_.Write(dictionary);
    std::string identifier;
    if (options_.archive || options_.signer != nullptr) {
      std::string hex = "<";
      for (const char c : file_.Identifier()) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(c));
        hex += pair;
      }
      hex += ">";
      identifier = " /ID [" + hex + " " + hex + "]";
    }
    const std::size_t xref = file_.Finish(catalog_, info, identifier);
    if (options_.signer != nullptr) Sign(catalog, info, identifier, xref);
    file_.Close();
  }

 private:
  const std::vector<FaceUse*>& Faces() {
    if (faces_used_.empty()) {
      faces_used_ = {&faces_[0], &faces_[1]};
      for (FaceUse& use : fallbacks_) faces_used_.push_back(&use);
    }
    return faces_used_;
  }

  // Reserves the next page's contents (into `contents`) and page object (`page`) and returns
  // the page object's text.
  std::string PageObject(int& contents, int& page) {
    contents = file_.Reserve();
    page = file_.Reserve();
    std::string object = "<< /Type /Page /Parent " + std::to_string(pages_) + " 0 R /MediaBox " +
                         media_box_ + " /Resources " + std::to_string(resources_) +
                         " 0 R /Contents " + std::to_string(contents) + " 0 R >>\nendobj\n";
    page_objects_.push_back(page);
    if (page_objects_.size() == 1) first_page_ = object;
    return object;
  }

  // Appends the incremental update that signs the file: the catalog with a form holding one
  // signature field, the first page with the field's (invisible) widget, the signature
  // dictionary whose byte range covers every byte of the file but its /Contents, and the update's
  // cross-reference section. The CMS signature goes into the placeholder once the bytes around
  // it are digested.
  void Sign(const std::string& catalog, int info, const std::string& identifier,
            std::size_t previous) {
    const PdfSigner& signer = *options_.signer;
    file_.Observe(nullptr);
    const int field = file_.Reserve(), value = file_.Reserve();
    const std::size_t start = file_.Offset();
    std::string update;
    std::vector<std::pair<int, std::size_t>> objects;
    const auto object = [&](int number, const std::string& body) {
      objects.emplace_back(number, start + update.size());
      update += std::to_string(number) + " 0 obj\n" + body;
    };
    object(catalog_, catalog + " /AcroForm << /Fields [" + std::to_string(field) +
                         " 0 R] /SigFlags 3 >> >>\nendobj\n");
    static constexpr std::string_view kEnd = " >>\nendobj\n";
    object(page_objects_.front(), first_page_.substr(0, first_page_.size() - kEnd.size()) +
                                      " /Annots [" + std::to_string(field) + " 0 R]" +
                                      std::string(kEnd));
    // Print and locked: an archive wants every annotation printable.
    object(field,
           "<< /Type /Annot /Subtype /Widget /FT /Sig /T (Assinatura1) /F 132 /Rect [0 0 0 0]"
           " /P " +
               std::to_string(page_objects_.front()) + " 0 R /V " + std::to_string(value) +
               " 0 R >>\nendobj\n");
    const auto now = static_cast<long long>(std::time(nullptr));
    static constexpr std::string_view kRange = "[0 0000000000 0000000000 0000000000]";
    const std::size_t room = signer.SignatureRoom();
    object(value,
           "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /ETSI.CAdES.detached"
           " /ByteRange " +
               std::string(kRange) + " /Contents <" + std::string(2 * room, '0') + "> /M (" +
               PdfDate(now) + ") >>\nendobj\n");
    std::sort(objects.begin(), objects.end());
    const std::size_t xref = start + update.size();
    update += "xref\n0 1\n0000000000 65535 f \n";
    char entry[40];
    for (const auto& [number, offset] : objects) {
      std::snprintf(entry, sizeof entry, "%d 1\n%010llu 00000 n \n", number,
                    static_cast<unsigned long long>(offset));
      update += entry;
    }
    update += "trailer\n<< /Size " + std::to_string(file_.Objects()) + " /Root " +
              std::to_string(catalog_) + " 0 R /Info " + std::to_string(info) + " 0 R" +
              identifier + " /Prev " + std::to_string(previous) + " >>\nstartxref\n" +
              std::to_string(xref) + "\n%%EOF\n";

    const std::size_t range_at = update.find(kRange);
    const std::size_t open = update.find('<', range_at), close = open + 2 * room + 1;
    const std::size_t end = start + update.size();
    std::string range = "[0 " + std::to_string(start + open) + " " +
                        std::to_string(start + close + 1) + " " +
                        std::to_string(end - (start + close + 1)) + "]";
    range.resize(kRange.size(), ' ');
    update.replace(range_at, kRange.size(), range);
    digest_->Update(std::string_view(update).substr(0, open));
    digest_->Update(std::string_view(update).substr(close + 1));
    const std::string signature = signer.Sign(digest_->Finish());
    if (signature.size() > room) throw Exception("erro ao assinar o PDF: a assinatura não coube");
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < signature.size(); ++i) {
      const auto byte = static_cast<unsigned char>(signature[i]);
      update[open + 1 + 2 * i] = kHex[byte >> 4];
      update[open + 2 + 2 * i] = kHex[byte & 15];
    }
    file_.Write(update);
  }

  // A page compressed beside the renderer: its contents and the page object, in the order the
  // renderer alone writes them.
  void WritePage(PageCompression::Job& job) {
    file_.CompressedStreamObject(job.contents, "", job.compressed);
    file_.BeginObject(job.page);
    file_.Write(job.object);
  }

  // Measures `text` in `font` into run_glyphs_, run_width_ and run_before_split_ (the distance
  // from the start to byte `split`, or the width when there is none).
  // In a PDF/A file a character the face lacks comes from a fallback face (run_fonts_, with
  // mixed_ set, then names the font of each character).
  void Measure(SizedFont& font, std::string_view text, std::size_t split) {
    run_glyphs_.clear();
    run_fonts_.clear();
    mixed_ = false;
    unsigned advance = 0;
    double fallback = 0;  // points: the characters of fallback faces
    run_before_split_ = -1;
    FaceUse& face = *font.face;
    for (std::size_t i = 0; i < text.size();) {
      if (i == split) run_before_split_ = advance * font.units + fallback;
      const char32_t code = NextCodePoint(text, i);
      if (options_.archive && face.GlyphOf(code) == 0) {
        SizedFont& other = FallbackFor(font, code);
        const FaceChar& met = other.face->Use(code);
        if (!mixed_) run_fonts_.assign(run_glyphs_.size(), &font);
        mixed_ = true;
        run_glyphs_.push_back({code, met.advance, met.in_em});
        run_fonts_.push_back(&other);
        fallback += met.advance * other.units;
        continue;
      }
      const FaceChar& met = face.Use(code);
      run_glyphs_.push_back({code, met.advance, met.in_em});
      if (mixed_) run_fonts_.push_back(&font);
      advance += met.advance;
    }
    run_width_ = advance * font.units + fallback;
    if (run_before_split_ < 0) run_before_split_ = run_width_;
  }

  // The font, at `font`'s size, of the first fallback face that has `code`; raises naming the
  // character, the page and the field when none has it.
  SizedFont& FallbackFor(const SizedFont& font, char32_t code) {
    const bool bold = font.face == &faces_[1];
    for (std::size_t k = bold ? 1 : 0; k < fallbacks_.size(); k += 2) {
      if (fallbacks_[k].face->GlyphOf(code) == 0) continue;
      const auto key = std::make_pair(static_cast<int>(k) + 2, font.size);
      auto found = fonts_.find(key);
      if (found != fonts_.end()) return found->second;
      SizedFont& other = fonts_[key];
      other.face = &fallbacks_[k];
      other.size = font.size;
      other.units = font.size / other.face->face->UnitsPerEm();
      return other;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(code));
    std::string where = "página " + std::to_string(page_number_);
    if (field_ != nullptr && field_->source == Source::kParam) {
      where += ", campo " + field_->name;
    } else if (field_ != nullptr && field_->source == Source::kValue) {
      where += ", valor do cabeçalho ou do encerramento";
    }
    std::string character;
    if (code >= 0x20 && code != 0x7F) {
      for (std::size_t i = 0; i < shown_.size();) {
        const std::size_t start = i;
        if (NextCodePoint(shown_, i) == code) {
          character = "'" + std::string(shown_.substr(start, i - start)) + "' ";
          break;
        }
      }
    }
    throw Exception("o caractere " + character + "(" + hex + ") não existe na fonte '" +
                    page_.font_family + "' nem nas de reserva, e o PDF/A não admite o glifo " +
                    "ausente (" + where + ": '" + std::string(shown_) + "')");
  }

  // Calls `each(font, x, first, count)` for every stretch of run_glyphs_ in one font (mixed_),
  // `x` being where it starts when the run starts at `start`.
  template <typename Each>
  void ForEachFaceRun(double start, Each each) {
    double x = start;
    std::size_t first = 0;
    for (std::size_t k = 0; k <= run_glyphs_.size(); ++k) {
      if (k == run_glyphs_.size() || run_fonts_[k] != run_fonts_[first]) {
        if (k > first) {
          SizedFont& font = *run_fonts_[first];
          each(font, x, first, k - first);
          for (std::size_t j = first; j < k; ++j) x += run_glyphs_[j].advance * font.units;
        }
        first = k;
      }
    }
  }

  SizedFont& FontFor(const Field& field) {
    const double size = (field.font_size > 0 ? field.font_size : page_.font_size) * scale_;
    const auto key = std::make_pair(field.bold ? 1 : 0, size);
    auto found = fonts_.find(key);
    if (found != fonts_.end()) return found->second;
    SizedFont& font = fonts_[key];
    font.face = &faces_[field.bold ? 1 : 0];
    const TrueTypeFont& face = *font.face->face;
    // Sizes are kept to 1/1024 pt (cut, not rounded), as the earlier releases' text layout kept
    // them: a shrunk font's glyphs fall where they fell in their files.
    font.size = std::trunc(size * 1024) / 1024;
    font.units = font.size / face.UnitsPerEm();
    // The line's box is the face's ascender and descender ('hhea'), unhinted.
    font.ascent = face.Ascender() * font.units;
    font.height = (face.Ascender() - face.Descender()) * font.units;
    std::string fraction(1, decimal_);
    fraction.append(static_cast<std::size_t>(kDecimalPlaces), '0');
    Measure(font, fraction, std::string_view::npos);
    font.fraction_width = run_width_;
    return font;
  }

  PdfFile file_;
  bool worker_;  // a page worker's, made on no stream
  char decimal_;
  PageSetup page_;
  std::string title_;
  DocumentInfo info_;
  double left_ = 0, top_ = 0, column_ = 0, line_ = 0, height_ = 0;
  double scale_ = 1;  // PageSetup::FontScale
  FontFamily family_;
  FaceUse faces_[2];  // regular, bold
  PdfOptions options_;
  std::vector<FontFamily> fallback_families_;
  std::deque<FaceUse> fallbacks_;  // regular and bold of each of fallback_families_
  int page_number_ = 0;
  const Field* field_ = nullptr;  // the field being measured, for messages
  std::string_view shown_;
  std::string first_page_;             // the first page's object, for the signature's update
  std::unique_ptr<PdfDigest> digest_;  // of the bytes the signature covers
  // By face (0 regular, 1 bold, 2 on the fallbacks_) and size.
  std::map<std::pair<int, double>, SizedFont> fonts_;
  int catalog_ = 0, pages_ = 0, resources_ = 0;
  std::vector<int> page_objects_;
  std::string media_box_;
  std::string content_;
  // The texts drawn clipped to their box, after everything else of the page.
  std::string overlays_;
  PageRules rules_;
  std::vector<Glyph> run_glyphs_;
  std::vector<SizedFont*> run_fonts_;
  bool mixed_ = false;
  double run_width_ = 0, run_before_split_ = 0;
  int compressors_;
  bool compression_started_ = false;
  PageChunk chunk_;  // a page worker's chunk of pages
  std::vector<FaceUse*> faces_used_;  // every face, by FaceUse::index
  // Last, so that it goes first: its threads stop before what they read goes away.
  std::unique_ptr<PageCompression> compression_;
};

}  // namespace

}  // namespace krw::render::pdf

namespace krw::render {

std::unique_ptr<Renderer> MakePdfRenderer(std::FILE* out, char decimal_separator, int compressors,
                                          PdfOptions options) {
  return std::make_unique<pdf::PdfRenderer>(out, decimal_separator, compressors,
                                            std::move(options));
}

}  // namespace krw::render
