// The PDF/A parts of the file: the XMP packet, the sRGB output profile and the file identifier.

#include "output/pdf/pdf_archive.h"

#include <cmath>
#include <vector>

#include "output/pdf/big_endian.h"
#include "text/markup.h"

namespace krw::render {
namespace {

// An s15Fixed16Number.
void PutFixed(std::string& out, double value) {
  // Scales to 1/65536 steps and rounds to the nearest: 0.9642 becomes 63190, written 00 00 F6 D6.
  // The signed step in between keeps a negative value in two's complement.
  PutU32(out, static_cast<uint32_t>(static_cast<int32_t>(std::lround(value * 65536.0))));
}

// Gives 20 bytes: the type signature, four reserved zero bytes and three fixed-point numbers.
std::string XyzTag(double x, double y, double z) {
  std::string tag = "XYZ ";
  PutU32(tag, 0);
  PutFixed(tag, x);
  PutFixed(tag, y);
  PutFixed(tag, z);
  return tag;
}

}  // namespace

// The cast to unsigned matters where char is signed: without it the bytes of non-ASCII UTF-8
// characters would compare below 0x20 and be dropped. Tabs and line feeds go too, with nothing in
// their place, so "a\nb" becomes "ab".
std::string WithoutControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out.push_back(c);
  }
  return out;
}

// Cuts the fields by position, without checking that they are digits. Text shorter than 16
// characters or without "D:" comes back unchanged. The "Z" is added whatever follows the seconds,
// so the date must already be in UTC.
std::string XmpDate(std::string_view d) {
  if (d.size() < 16 || d.substr(0, 2) != "D:") return std::string(d);
  std::string out;
  out.append(d.substr(2, 4)).append("-").append(d.substr(6, 2)).append("-");
  out.append(d.substr(8, 2)).append("T").append(d.substr(10, 2)).append(":");
  out.append(d.substr(12, 2)).append(":").append(d.substr(14, 2)).append("Z");
  return out;
}

std::string XmpPacket(const ArchiveInfo& info) {
  std::string x =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "<rdf:Description rdf:about=\"\"\n"
      "  xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"\n"
      "  xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
      "  xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
      "  xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\">\n"
      "<pdfaid:part>2</pdfaid:part>\n"
      "<pdfaid:conformance>B</pdfaid:conformance>\n";
  // Appends a text property as a language alternative with one default entry, or nothing when the
  // value is empty.
  const auto alt = [&](const char* key, const std::string& value) {
    if (value.empty()) return;
    x += std::string("<") + key + "><rdf:Alt><rdf:li xml:lang=\"x-default\">" + text::MarkupEscaped(value) +
         "</rdf:li></rdf:Alt></" + key + ">\n";
  };
  alt("dc:title", info.title);
  // The author is an ordered list in XMP, not a language alternative, so it can't go through alt.
  // The whole string becomes one entry.
  if (!info.author.empty()) {
    x += "<dc:creator><rdf:Seq><rdf:li>" + text::MarkupEscaped(info.author) +
         "</rdf:li></rdf:Seq></dc:creator>\n";
  }
  alt("dc:description", info.subject);
  if (!info.creator.empty()) {
    x += "<xmp:CreatorTool>" + text::MarkupEscaped(info.creator) + "</xmp:CreatorTool>\n";
  }
  if (!info.created.empty()) {
    x += "<xmp:CreateDate>" + XmpDate(info.created) + "</xmp:CreateDate>\n";
  }
  if (!info.producer.empty()) {
    x += "<pdf:Producer>" + text::MarkupEscaped(info.producer) + "</pdf:Producer>\n";
  }
  x += "</rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n";
  // Room for an editor to grow the packet in place, as the packet's convention asks.
  for (int i = 0; i < 20; ++i) x += std::string(99, ' ') + "\n";
  // "w" marks the packet as writable in place, which the padding above serves.
  x += "<?xpacket end=\"w\"?>";
  return x;
}

// Tag data and tag table grow together, since each entry needs its data's offset; the header comes
// last because it begins with the total size.
std::string SrgbIccProfile() {
  struct Tag {
    const char* signature;
    std::string data;
  };
  std::string description = "desc";
  PutU32(description, 0);
  static constexpr char kName[] = "sRGB IEC61966-2.1";
  // The count includes the terminating NUL, 18 here, and the append below writes that NUL too.
  PutU32(description, sizeof kName);
  description.append(kName, sizeof kName);
  PutU32(description, 0);  // Unicode language
  PutU32(description, 0);  // Unicode count
  PutU16(description, 0);  // ScriptCode code
  description.push_back('\0');
  // This field has a fixed width of 67 bytes, present even when its count is zero.
  description.append(67, '\0');
  std::string copyright = "text";
  PutU32(copyright, 0);
  static constexpr char kCopyright[] = "No copyright, use freely";
  copyright.append(kCopyright, sizeof kCopyright);
  std::string curve = "curv";
  PutU32(curve, 0);
  constexpr int kPoints = 1024;
  PutU32(curve, kPoints);
  for (int i = 0; i < kPoints; ++i) {
    // Dividing by kPoints - 1 makes the last sample exactly 1, so the curve runs from 0 to 65535
    // and fits 16 bits.
    const double v = i / static_cast<double>(kPoints - 1);
    const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    PutU16(curve, static_cast<uint32_t>(std::lround(linear * 65535.0)));
  }
  // The sRGB primaries adapted to the D50 illuminant of the profile connection space (Bradford).
  std::vector<Tag> tags = {{"desc", description},
                           {"cprt", copyright},
                           {"wtpt", XyzTag(0.9642, 1.0, 0.8249)},
                           {"rXYZ", XyzTag(0.4360747, 0.2225045, 0.0139322)},
                           {"gXYZ", XyzTag(0.3850649, 0.7168786, 0.0971045)},
                           {"bXYZ", XyzTag(0.1430804, 0.0606169, 0.7141733)},
                           {"rTRC", curve}};
  std::string table, data;
  // Header, entry count and 12 bytes per entry, with two extra entries for gTRC and bTRC: 128 + 4
  // + 12 * 9 = 240. This is a multiple of 4, so padding `data` alone aligns the offsets in the
  // file.
  const std::size_t data_start = 128 + 4 + 12 * (tags.size() + 2);
  PutU32(table, static_cast<uint32_t>(tags.size() + 2));
  uint32_t curve_at = 0;
  for (const Tag& tag : tags) {
    while (data.size() % 4 != 0) data.push_back('\0');
    const auto at = static_cast<uint32_t>(data_start + data.size());
    if (std::string_view(tag.signature) == "rTRC") curve_at = at;
    table.append(tag.signature, 4);
    PutU32(table, at);
    PutU32(table, static_cast<uint32_t>(tag.data.size()));
    data += tag.data;
  }
  for (const char* shared : {"gTRC", "bTRC"}) {  // the three channels share one curve
    table.append(shared, 4);
    PutU32(table, curve_at);
    PutU32(table, static_cast<uint32_t>(curve.size()));
  }
  while (data.size() % 4 != 0) data.push_back('\0');

  std::string header;
  PutU32(header, static_cast<uint32_t>(128 + table.size() + data.size()));
  PutU32(header, 0);           // preferred CMM
  PutU32(header, 0x02100000);  // version 2.1
  header += "mntrRGB XYZ ";
  // A constant date keeps the profile's bytes the same on every run.
  for (const uint32_t part : {2024u, 1u, 1u, 0u, 0u, 0u}) PutU16(header, part);
  header += "acsp";
  header.append(4 + 4 + 4 + 4 + 8, '\0');  // platform, flags, manufacturer, model, attributes
  PutU32(header, 0);                       // perceptual intent
  PutFixed(header, 0.9642);
  PutFixed(header, 1.0);
  PutFixed(header, 0.8249);
  // The fields above fill 80 bytes, so 48 zeros follow. They must never exceed 128, or the
  // unsigned subtraction wraps.
  header.append(128 - header.size(), '\0');  // creator, profile ID, reserved
  return header + table + data;
}

// The result is raw binary and may hold zero bytes or parentheses. Equal arguments give an equal
// identifier.
std::string FileIdentifier(uint32_t crc, uint32_t adler, uint64_t size) {
  std::string id;
  PutU32(id, crc);
  PutU32(id, adler);
  PutU32(id, static_cast<uint32_t>(size >> 32));
  PutU32(id, static_cast<uint32_t>(size));
  return id;
}

}  // namespace krw::render
