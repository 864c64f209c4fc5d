// The text rules every part of the host shares: UTF-8 validity, decoding, counting, cutting and
// cleaning for print, ISO-8859-1 read as UTF-8, ISO date-times from the databases, ASCII case and
// blanks; the variable-length numbers of the print's spool; the message of a failed write.

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <string_view>

#include "krw/host/printable.h"
#include "krw/host/write_error.h"
#include "krw/platform.h"
#include "output/render/spool.h"
#include "output/render/value_slots.h"
#include "text/ascii.h"
#include "text/iso_date.h"
#include "text/sha256.h"
#include "text/utf8.h"
#include "text/varint.h"

namespace krw::text {
namespace {

// Each text: the length of the sequence at its start, its code points, and its printable form.
// The faults: an overlong form, a surrogate, a code point past U+10FFFF or a cut sequence taken
// as valid (they would reach the PDF and the trace as they are); a control character left in a
// printed field (it would break the line).
TEST(Utf8Test, SequencesDecodingAndPrintableText) {
  struct Case {
    std::string_view text;
    std::size_t length;  // of the sequence at text[0]
    std::u32string codes;
    std::string_view printable;
  };
  const Case cases[] = {
      {"a", 1, U"a", "a"},
      {"\xC3\xA1", 2, U"\u00E1", "\xC3\xA1"},          // á
      {"\xE2\x82\xAC", 3, U"\u20AC", "\xE2\x82\xAC"},  // €
      {"\xF0\x9F\x98\x80", 4, U"\U0001F600", "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", 0, U"\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong '/'
      {"\xE0\x80\xAF", 0, U"\uFFFD\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xED\xA0\x80", 0, U"\uFFFD\uFFFD\uFFFD",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", 0, U"\uFFFD\uFFFD\uFFFD\uFFFD",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
      {"\xC3", 0, U"\uFFFD", "\xEF\xBF\xBD"},                // cut at the end
      {"\xC3"
       "a",
       0,
       U"\uFFFD"
       "a",
       "\xEF\xBF\xBD"
       "a"},                                      // cut before ASCII
      {"\tA\nB\x7F", 1, U"\tA\nB\x7F", " A B "},  // C0 controls and DEL
      {"\xC2\x85x", 2, U"\u0085x", " x"},         // a C1 control
      {"\xC2\xA0", 2, U"\u00A0", "\xC2\xA0"},     // no-break space is printable
      // Bidirectional controls reorder what a terminal or a file browser shows after them.
      {"\xE2\x80\xAEtxt", 3, U"\u202Etxt", " txt"},               // right-to-left override
      {"\xE2\x81\xA6x\xE2\x81\xA9", 3, U"\u2066x\u2069", " x "},  // isolates
      {"\xE2\x80\x8F\xD8\x9C", 3, U"\u200F\u061C", "  "},         // marks
      {"\xE2\x80\x8D", 3, U"\u200D", "\xE2\x80\x8D"},             // a joiner stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(Utf8SequenceLength(c.text, 0), c.length);
    std::u32string codes;
    DecodeUtf8(c.text, codes);
    EXPECT_EQ(codes, c.codes);
    std::string scratch;
    EXPECT_EQ(PrintableUtf8(c.text, scratch), c.printable);
  }
}

// Printable ASCII is passed over eight bytes at a time: a character to replace or to keep is
// found wherever it falls in a word, at its edges and in the bytes after a word, as the
// character-by-character path finds it (the same bytes; the text itself where nothing changes).
TEST(Utf8Test, PrintableTextTheSameWhereverTheCharacterFallsInAWord) {
  const struct {
    std::string_view character;
    bool kept;
  } cases[] = {
      {std::string_view("\0", 1), false},
      {"\x1F", false},  // the last C0 control
      {"\t", false},
      {"\x7F", false},  // DEL
      {"\x80", false},  // starts no character
      {"\xFF", false},
      {"\xC3", false},           // cut short by the ASCII after it
      {"\xC2\x9F", false},       // a C1 control
      {"\xE2\x80\xAE", false},   // a bidirectional control
      {" ", true},               // 0x20, the first printable
      {"~", true},               // 0x7E, the last
      {"\xC3\xA9", true},        // é
      {"\xF0\x9F\x98\x80", true},  // four bytes
  };
  for (const auto& c : cases) {
    for (std::size_t before = 0; before <= 17; ++before) {
      for (const std::size_t after : {0, 1, 7, 9}) {
        const std::string text =
            std::string(before, 'a') + std::string(c.character) + std::string(after, 'Z');
        SCOPED_TRACE(testing::PrintToString(text));
        std::string scratch, general;
        const std::string_view fast = PrintableUtf8(text, scratch);
        EXPECT_EQ(fast, PrintableUtf8From(text, 0, general));
        EXPECT_EQ(fast.data() == text.data(), c.kept);
      }
    }
  }
}

// The slots of the value names: the shown parameters first (a name shown twice keeps its first
// slot), then each new name the next slot, found again whatever its length and however many
// names came after it (the table grows past its first size), among names that differ only in
// one byte at their start, middle or end, or in their length.
TEST(ValueSlotsTest, EachNameKeepsTheSlotItWasFirstGiven) {
  const std::vector<std::string> shown = {"R1", "R10", "R1", "", "unidade_descricao", "R10"};
  render::ValueSlots slots(shown);
  std::map<std::string, int, std::less<>> expected;
  for (std::size_t i = 0; i < shown.size(); ++i) expected.emplace(shown[i], static_cast<int>(i));
  std::vector<std::string> names;
  for (std::size_t size = 0; size <= 20; ++size) {
    const std::string base(size, 'a');
    names.push_back(base);
    for (const std::size_t at : {std::size_t{0}, size / 2, size == 0 ? 0 : size - 1}) {
      if (at >= size) continue;
      std::string changed = base;
      changed[at] = 'b';
      names.push_back(changed);
    }
  }
  for (int i = 0; i < 200; ++i) names.push_back("R" + std::to_string(i));
  int next = static_cast<int>(shown.size());
  for (int round = 0; round < 3; ++round) {
    for (const std::string& name : names) {
      const auto [found, added] = expected.emplace(name, next);
      if (added) ++next;
      SCOPED_TRACE(name);
      ASSERT_EQ(slots.SlotOf(name), found->second);
    }
  }
  for (const auto& [name, slot] : expected) {
    EXPECT_EQ(slots.SlotOf(name), slot) << name;
    EXPECT_EQ(slots.NameOf(static_cast<std::size_t>(slot)), name);
  }
  EXPECT_EQ(slots.Count(), static_cast<std::size_t>(next));
}

// Encoding is decoding's inverse at the edges of each length.
TEST(Utf8Test, EncodingGivesBackTheSequence) {
  for (const char32_t code : {U'\u0000', U'\u007F', U'\u0080', U'\u07FF', U'\u0800', U'\uFFFF',
                              U'\U00010000', U'\U0010FFFF'}) {
    SCOPED_TRACE(static_cast<uint32_t>(code));
    char bytes[4];
    const std::string text(bytes, EncodeUtf8(bytes, code));
    std::u32string decoded;
    DecodeUtf8(text, decoded);
    EXPECT_EQ(decoded, std::u32string(1, code));
  }
}

// Counting and cutting. The faults: a message or a name cut inside a character (the rest of the
// line shows U+FFFD, or a file name is not UTF-8); a count of bytes where a column's width in
// characters is meant (a 100-character name with accents refused as too long); a cut past the
// end read outside the text.
TEST(Utf8Test, CountingAndCuttingAtACharacterBoundary) {
  struct Case {
    std::string_view text;
    std::size_t code_points;
    std::size_t max_bytes;  // Utf8Cut / Utf8BoundaryAtOrBefore at this size
    std::string_view cut;
    std::size_t characters;  // Utf8PrefixBytes of this many characters
    std::size_t prefix_bytes;
  };
  const Case cases[] = {
      {"", 0, 0, "", 0, 0},
      {"", 0, 5, "", 3, 0},
      {"abc", 3, 2, "ab", 2, 2},
      {"abc", 3, 9, "abc", 9, 3},
      {"a\xC3\xA1", 2, 2, "a", 1, 1},  // inside á
      {"a\xC3\xA1", 2, 3, "a\xC3\xA1", 2, 3},
      {"\xE2\x82\xAC\xE2\x82\xAC", 2, 5, "\xE2\x82\xAC", 1, 3},  // inside the second €
      {"\xF0\x9F\x98\x80!", 2, 3, "", 1, 4},                     // inside a 4-byte character
      {"\xF0\x9F\x98\x80!", 2, 4, "\xF0\x9F\x98\x80", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)) + " " + std::to_string(c.max_bytes));
    EXPECT_EQ(CodePointCount(c.text), c.code_points);
    EXPECT_EQ(Utf8Cut(c.text, c.max_bytes), c.cut);
    EXPECT_EQ(Utf8BoundaryAtOrBefore(c.text, c.max_bytes), c.cut.size());
    EXPECT_EQ(Utf8PrefixBytes(c.text, c.characters), c.prefix_bytes);
  }
}

// ISO-8859-1 as UTF-8, as the import reads a return. The faults: a byte past 0x7F copied as it is
// (invalid UTF-8 in the database), the upper half (0xC0 to 0xFF) given the wrong lead byte, the
// text already in `out` lost.
TEST(Utf8Test, Latin1BecomesUtf8) {
  struct Case {
    std::string_view latin1;
    std::string_view utf8;
  };
  const Case cases[] = {
      {"", ""},
      {"Jo\xE3o", "Jo\xC3\xA3o"},        // ã
      {"\x80\xBF", "\xC2\x80\xC2\xBF"},  // the lower half: C2
      {"\xC0\xFF", "\xC3\x80\xC3\xBF"},  // the upper half: C3
      {"plain ASCII | 123", "plain ASCII | 123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.latin1)));
    std::string out = ">";
    AppendLatin1AsUtf8(c.latin1, out);
    EXPECT_EQ(out, ">" + std::string(c.utf8));
    std::u32string codes;
    DecodeUtf8(out.substr(1), codes);
    ASSERT_EQ(codes.size(), c.latin1.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
      EXPECT_EQ(codes[i], static_cast<char32_t>(static_cast<unsigned char>(c.latin1[i])));
    }
  }
}

// The one sentence of a failed write, with and without the file, as the print, the listings and
// the spreadsheet raise it. The fault: a writer of its own wording, so that a full disk reads
// differently by format (or loses the system's reason).
TEST(WriteErrorTest, OneSentenceWithTheSystemsReason) {
  EXPECT_EQ(WriteErrorMessage(ENOSPC), "erro ao gravar a saída: No space left on device");
  EXPECT_EQ(WriteErrorMessage("stdout", ENOSPC),
            "erro ao gravar a saída 'stdout': No space left on device");
  try {
    ThrowWriteError("out/relatório.pdf", ENOSPC);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "erro ao gravar a saída 'out/relatório.pdf': No space left on device");
  }
  EXPECT_THROW(ThrowWriteError(EIO), Exception);
}

// SQLite keeps dates as the text a host wrote; PostgreSQL sends its ISO output. One grammar reads
// both. The faults: a time of day put on the wrong side of a day before 1899-12-30, an offset or
// a fraction refused (a timestamptz would fail the print), an impossible date or hour accepted.
TEST(IsoDateTest, TheTextsBothDatabasesGive) {
  struct Case {
    std::string_view text;
    bool with_time;
    bool valid;
    const char* shown;  // DateTimeToStr under pt_BR
  };
  const Case cases[] = {
      {"2024-03-05", false, true, "05/03/2024"},
      {"2024-03-05 13:45:10", false, true, "05/03/2024"},  // a date keeps its day alone
      {"2024-03-05 13:45:10", true, true, "05/03/2024 13:45:10"},
      {"2024-03-05T13:45", true, true, "05/03/2024 13:45:00"},
      {"2024-03-05 13:45:10.999999", true, true, "05/03/2024 13:45:10"},
      {"2024-03-05 13:45:10+00", true, true, "05/03/2024 13:45:10"},
      {"2024-03-05 13:45:10.5-03:30", true, true, "05/03/2024 13:45:10"},
      {"1899-12-29 06:00:00", true, true, "29/12/1899 06:00:00"},
      {"1899-12-30", true, true, "30/12/1899"},
      {"2024-02-30", false, false, ""},
      {"2024-3-05", false, false, ""},
      {"2024-03-05 24:00:00", true, false, ""},
      {"2024-03-05 13:45:10.", true, false, ""},
      {"2024-03-05 13:45:10 BC", true, false, ""},
      {"2024-03-05 13", true, false, ""},
      {"infinity", true, false, ""},
      {"", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.with_time ? " (date-time)" : " (date)"));
    TDateTime value = -1;
    ASSERT_EQ(ParseIsoDateTime(c.text, c.with_time, value), c.valid);
    if (c.valid) {
      EXPECT_EQ(DateTimeToStr(value, PtBrSettings()), c.shown);
    }
  }
}

// Field names and SQL words compare without ASCII case, and only ASCII letters fold: "ç" and "Ç"
// stay different, so a name beyond ASCII is never matched by a near one. Blanks are the codes up
// to 32, on both ends only.
TEST(AsciiTest, CaseAndBlanks) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"CodigoEmpresa", "CODIGOEMPRESA", true},
      {"order", "ORDER", true},
      {"ORDE", "ORDER", false},
      {"A_1", "a_1", true},
      {"\xC3\xA7", "\xC3\x87", false},
      {"@", "`", false},
      {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.equal);
  }
  EXPECT_EQ(UpperAscii("abc\xC3\xA7z"), "ABC\xC3\xA7Z");
  EXPECT_EQ(LowerAscii("ABC\xC3\x87Z"), "abc\xC3\x87z");

  struct TrimCase {
    std::string_view text, trimmed;
  };
  const TrimCase trims[] = {
      {"  a b \t\r\n", "a b"},
      {"\x01\x1F x \x20", "x"},
      {"   ", ""},
      {"", ""},
      {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // a no-break space is no blank
  };
  for (const TrimCase& c : trims) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(TrimView(c.text), c.trimmed);
    EXPECT_EQ(Trim(c.text), c.trimmed);
  }
}

// The published test vectors of FIPS 180-4 (and runs of 'a' around the padding's edge), each fed whole and in pieces that cross the 64-byte
// blocks at every offset: the faults are a padding that misses the 56-byte boundary (lengths 55,
// 56, 64) and a partial block lost between two calls.
TEST(Sha256Test, PublishedVectorsWholeAndInPieces) {
  struct Case {
    std::string text;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
       "nopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    Sha256 whole;
    whole.Update(c.text);
    EXPECT_EQ(whole.HexDigest(), c.digest);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{63},
                                    std::size_t{65}, std::size_t{4097}}) {
      Sha256 pieces;
      for (std::size_t at = 0; at < c.text.size(); at += piece) {
        pieces.Update(std::string_view(c.text).substr(at, piece));
      }
      EXPECT_EQ(pieces.HexDigest(), c.digest) << "pieces of " << piece;
    }
  }
}

// Numbers as the spool holds them. The faults: eleven continuation bytes of a damaged spool
// shifted past 63 bits (undefined behaviour) instead of being refused; a tenth byte with bits
// past the 64th silently dropped; a number cut by the end of the file read as complete.
TEST(VarintTest, ReadsWhatIsWrittenAndRefusesTruncatedAndOverlongNumbers) {
  enum class Outcome { kValue, kTruncated, kTooLong };
  struct Case {
    const char* name;
    std::string bytes;
    Outcome outcome;
    uint64_t value;
  };
  const Case cases[] = {
      {"zero", std::string(1, '\0'), Outcome::kValue, 0},
      {"127", "\x7F", Outcome::kValue, 127},
      {"128", "\x80\x01", Outcome::kValue, 128},
      {"2^63", std::string(9, '\x80') + "\x01", Outcome::kValue, uint64_t{1} << 63},
      {"2^64 - 1", std::string(9, '\xFF') + "\x01", Outcome::kValue, UINT64_MAX},
      {"a redundant zero group", std::string("\x81\x00", 2), Outcome::kValue, 1},
      {"nothing", "", Outcome::kTruncated, 0},
      {"cut after a continuation byte", "\x80", Outcome::kTruncated, 0},
      {"cut after nine", std::string(9, '\xFF'), Outcome::kTruncated, 0},
      {"a tenth byte past the 64th bit", std::string(9, '\xFF') + "\x02", Outcome::kTooLong, 0},
      {"a continued tenth byte", std::string(10, '\x80') + "\x01", Outcome::kTooLong, 0},
      {"eleven continuation bytes", std::string(11, '\xFF') + "\x01", Outcome::kTooLong, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The codec, on bytes in memory.
    std::size_t at = 0;
    uint64_t value = 0;
    bool read = false;
    bool truncated = false;
    try {
      read = GetVarint64(
          [&] {
            if (at >= c.bytes.size()) throw Exception("end");
            return static_cast<uint8_t>(c.bytes[at++]);
          },
          value);
    } catch (const Exception&) {
      truncated = true;
    }
    EXPECT_EQ(truncated, c.outcome == Outcome::kTruncated);
    EXPECT_EQ(read, c.outcome == Outcome::kValue);
    if (read) {
      EXPECT_EQ(value, c.value);
    }

    // The spool's records read back from memory (the spool's file reader decodes through the
    // same codec; it is not built outside the host library).
    render::SpooledRecords records(c.bytes);
    if (c.outcome == Outcome::kValue) {
      EXPECT_EQ(records.GetNumber(), c.value);
      EXPECT_TRUE(records.AtEnd());
    } else {
      EXPECT_THROW(records.GetNumber(), Exception);
    }
  }
  // What is written reads back, at every width.
  for (int bits = 0; bits <= 64; ++bits) {
    SCOPED_TRACE(bits);
    const uint64_t value = bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1;
    char bytes[kMaxVarintBytes];
    const std::size_t size = PutVarint64(value, bytes);
    std::size_t at = 0;
    uint64_t back = 0;
    ASSERT_TRUE(GetVarint64([&] { return static_cast<uint8_t>(bytes[at++]); }, back));
    EXPECT_EQ(at, size);
    EXPECT_EQ(back, value);
  }
}

}  // namespace
}  // namespace krw::text
