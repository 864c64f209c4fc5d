#pragma once

// What a PDF/A-2b file holds beyond an ordinary one: the XMP packet that identifies it and
// repeats the document information, the sRGB profile of its output intent, and the file
// identifier of its trailer.

#include <cstdint>
#include <string>
#include <string_view>

namespace krw::render {

// The document information as both the Info dictionary and the XMP packet say it; empty texts
// are left out of both.
struct ArchiveInfo {
  std::string title, author, subject, creator, producer;
  std::string created;  // a PDF date in UTC, "D:YYYYMMDDHHMMSSZ"
};

// The XMP packet (UTF-8, unfiltered in the file): pdfaid part 2, conformance B, and the same
// title (dc:title), author (dc:creator), subject (dc:description), creator (xmp:CreatorTool),
// producer (pdf:Producer) and creation date (xmp:CreateDate) as the Info dictionary.
std::string XmpPacket(const ArchiveInfo& info);

// `text` without the control characters (below U+0020, and U+007F), which XML 1.0 cannot hold:
// what both the Info dictionary and the XMP packet of a PDF/A file say.
std::string WithoutControls(std::string_view text);

// The ISO 8601 form of a PDF date "D:YYYYMMDDHHMMSSZ": "YYYY-MM-DDTHH:MM:SSZ".
std::string XmpDate(std::string_view pdf_date);

// An ICC v2 display profile of sRGB IEC 61966-2.1 (D50 colorants, the sRGB tone curve sampled
// at 1024 points), made here so that every build carries the same bytes with no data file.
std::string SrgbIccProfile();

// The 16 bytes of a file identifier from the checksums of the bytes written before it.
std::string FileIdentifier(uint32_t crc, uint32_t adler, uint64_t size);

}  // namespace krw::render
