/*
 * Tests the storage text helpers. The LIKE matcher MatchPatternedStrings is checked three ways: on
 * fixed cases, against a slow recursive model over random short inputs, and on many-wildcard
 * patterns under a CPU-time bound. The ASCII, ANSI and wide string comparators are checked by sign
 * in table cases, and value for value against a reference built from plat::AnsiCollateByLevels
 * over randomly edited text pairs. The rest covers CompareReals and small helpers: field sizes,
 * header size, version parsing, field-name lists, wide buffers, path separators and machine, user,
 * thread, timer and OS details.
 */
#include "engine/storage/zelCommonText.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/os/Os.h"
#include "platform/rtl/Collation.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Lists.h"
#include "platform/rtl/Strings.h"
#include "support/CpuTime.h"

namespace zel {
namespace {

// Reduces a comparator result to -1, 0 or 1 so that table cases check only direction. Each
// comparison yields 0 or 1, so v = -7 gives 0 - 1 = -1.
int Sign(int32_t v) {
  return (v > 0) - (v < 0);
}

// ---------------------------------------------------------------- LIKE

TEST(MatchPatternedStrings, Cases) {
  // One LIKE case: the text, the pattern, and whether the whole text must match the whole pattern.
  struct Case {
    std::string value, pattern;
    bool match;
  };
  // "%" matches any run of characters, none included. "_" matches exactly one character. Anything
  // else must match literally and with case. Later cases take character boundaries from UTF-8
  // decoding, and each byte that starts no valid sequence counts as one character.
  const std::vector<Case> cases = {
      {"abc", "a%", true},
      {"abc", "_b_", true},
      {"abc", "%c", true},
      {"abc", "A%", false},  // case-sensitive
      {"", "%", true},
      {"", "", true},
      {"", "_", false},
      {"abc", "", false},
      {"abc", "abc", true},
      {"abc", "ab", false},
      {"ab", "abc", false},
      {"abc", "a_c", true},
      {"abc", "a__c", false},
      {"abc", "%b%", true},
      {"abc", "%d%", false},
      {"abc", "%%", true},
      {"ab", "ab%%", true},  // a run of "%" matches the empty rest too
      {"", "%%%", true},
      {"abc", "a%%c", true},
      {"abc", "%_%_%_%", true},
      {"ab", "%_%_%_%", false},
      {"aXbXc", "a%b%c", true},
      {"abcabd", "%ab_", true},
      {"abcab", "%ab_", false},
      {"100%", "100%", true},  // no escape: "%" stays a wildcard
      {"a%b", "a_b", true},
      // Characters, not bytes.
      {"h\xC3\xA9llo", "h_llo", true},
      {"h\xC3\xA9llo", "h__llo", false},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "___", true},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "__", false},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xE6\x97\xA5%", true},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "%\xE8\xAA\x9E", true},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "%\xE6\x9C\xAC%", true},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "_\xE6\x9C\xAC_", true},
      {"a\xF0\x9F\x98\x80"
       "b",
       "a_b", true},                         // 4-byte character
      {"\xC3\x84pfel", "\xC3\xA4%", false},  // case-sensitive beyond ASCII
      {"\xC3\xA9", "\xC3\xA8", false},
      // "_" never takes half a character; a literal never matches half of one.
      {"\xC3\xA9", "\xC3_", false},
      {"\xC3\xA9", "\xC3%", false},
      {"\xC3\xA9x", "%\xA9x", false},
      // Bytes that start no valid sequence are one character each.
      {"\xC3", "_", true},
      {"\xC3x", "__", true},
      {"\xC3x", "_", false},
      {"\xFF\xFE", "__", true},
      {"\xC0\x80", "_", false},  // overlong form: two characters
      {"\xC0\x80", "__", true},
      {"\xED\xA0\x80", "___", true},  // encoded surrogate: three characters
      {"\xE6\x97", "__", true},       // cut-short sequence
      {"\xC3\xA9\xA9", "__", true},   // stray continuation byte
  };
  // The text and pattern go into the failure message so that a failing case can be found by its
  // content.
  for (const auto& c : cases) {
    EXPECT_EQ(MatchPatternedStrings(c.value, c.pattern), c.match)
        << "value '" << c.value << "' pattern '" << c.pattern << "'";
  }
}

// The LIKE rules written out recursively over characters: slow, obviously
// right, and used to check the matcher on random short inputs.
bool ModelLike(const std::vector<std::string>& v, size_t i, const std::vector<std::string>& p,
               size_t j) {
  // Pattern used up: it matches only if the value is used up too.
  if (j == p.size()) return i == v.size();
  // "%" either matches nothing and is skipped, or takes one more value character and stays in
  // place. This branching grows exponentially, which is why the random inputs stay short.
  if (p[j] == "%") return ModelLike(v, i, p, j + 1) || (i < v.size() && ModelLike(v, i + 1, p, j));
  // Every element other than "%" needs a value character to consume.
  if (i == v.size()) return false;
  // Elements are whole-character strings, so "_" consumes exactly one character and a literal must
  // equal that character exactly.
  if (p[j] == "_" || p[j] == v[i]) return ModelLike(v, i + 1, p, j + 1);
  return false;
}

TEST(MatchPatternedStrings, AgreesWithRecursiveModel) {
  // "%" and "_" appear in values as ordinary characters, next to multibyte characters, so the
  // matcher must count characters and must not treat wildcard bytes in the value as special.
  const std::vector<std::string> valueAlphabet = {"a", "b", "\xC3\xA9", "\xE2\x82\xAC", "%", "_"};
  // "%" and "_" are listed twice so that wildcards come up 4 times in 8 picks instead of 2 in 6.
  const std::vector<std::string> patternAlphabet = {"a", "b", "\xC3\xA9", "\xE2\x82\xAC",
                                                    "%", "_", "%",        "_"};
  // A fixed seed makes every round reproducible, and the failure message prints it with the round
  // number.
  const uint32_t seed = 20240611;
  std::mt19937 rng(seed);
  for (int round = 0; round < 8000; ++round) {
    std::vector<std::string> v, p;
    std::string value, pattern;
    // A value has 0 to 7 characters and a pattern 0 to 6 elements, which keeps the exponential
    // model quick over 8000 rounds.
    const int vn = static_cast<int>(rng() % 8);
    const int pn = static_cast<int>(rng() % 7);
    // v and value are built side by side: v is the character list the model walks, value the
    // concatenated bytes given to the matcher.
    for (int k = 0; k < vn; ++k) {
      v.push_back(valueAlphabet[rng() % valueAlphabet.size()]);
      value += v.back();
    }
    for (int k = 0; k < pn; ++k) {
      p.push_back(patternAlphabet[rng() % patternAlphabet.size()]);
      pattern += p.back();
    }
    // A "%" or "_" in the value is an ordinary character there.
    ASSERT_EQ(MatchPatternedStrings(value, pattern), ModelLike(v, 0, p, 0))
        << "seed " << seed << " round " << round << " value '" << value << "' pattern '" << pattern
        << "'";
  }
}

TEST(MatchPatternedStrings, PathologicalPatternsStayFast) {
  struct Case {
    std::string value, pattern;
    bool match;
  };
  // 200 copies of "%a": a value of fewer than 200 'a's cannot match, and a backtracking search has
  // many ways to place them.
  std::string manyWild;
  for (int i = 0; i < 200; ++i) manyWild += "%a";
  // 100 copies of "%_", so the pattern needs at least 100 characters before a final literal.
  std::string manyUnderscores;
  for (int i = 0; i < 100; ++i) manyUnderscores += "%_";
  // 20000 'a's and no 'b', so any pattern ending in "b" must fail after scanning the whole value.
  const std::string as(20000, 'a');
  // 5000 three-byte characters, 15000 bytes in all, so the wildcard search also has to step by
  // multibyte characters.
  const std::string euros = [] {
    std::string s;
    for (int i = 0; i < 5000; ++i) s += "\xE2\x82\xAC";
    return s;
  }();
  // Each case pairs a long value with a wildcard-heavy pattern. The first fails only at its final
  // "b"; appending "b" to the value flips it to a match. manyWild + "%" matches because 200 'a's
  // fit in 20000.
  const std::vector<Case> cases = {
      {as, "%a%a%a%a%a%a%a%a%a%a%a%a%b", false},
      {as + "b", "%a%a%a%a%a%a%a%a%a%a%a%a%b", true},
      {as, manyWild + "%b", false},
      {as, manyWild + "%", true},
      {as, manyUnderscores + "b", false},
      {euros, "%\xE2\x82\xAC%\xE2\x82\xAC%\xE2\x82\xAC%\xE2\x82\xAC%x", false},
      {euros, "%\xE2\x82\xAC%_%\xE2\x82\xAC%_", true},
  };
  // The bound covers all seven cases together and uses the thread CPU milliseconds from
  // testsupport: 2000 in total.
  const int64_t start = testsupport::ThreadCpuMilliseconds();
  for (const auto& c : cases) {
    EXPECT_EQ(MatchPatternedStrings(c.value, c.pattern), c.match) << c.pattern;
  }
  EXPECT_LT(testsupport::ThreadCpuMilliseconds() - start, 2000);
}

// ---------------------------------------------------------------- ASCII order

struct CompareCase {
  // One comparator case. The two texts are passed with explicit lengths, so embedded zero bytes
  // take part.
  std::string s1, s2;
  // partial compares only up to the shorter text, so a prefix compares equal to the longer text.
  bool caseInsensitive, partial;
  // Expected Sign of the result: -1, 0 or 1.
  int sign;
};

// Runs every case through a comparator of type TDBStringCompare, passing data pointers with
// int32_t lengths, and checks only the sign of each result.
void CheckCompare(TDBStringCompare compare, const std::vector<CompareCase>& cases) {
  for (const auto& c : cases) {
    const int32_t r = compare(c.s1.data(), c.s2.data(), static_cast<int32_t>(c.s1.size()),
                              static_cast<int32_t>(c.s2.size()), c.caseInsensitive, c.partial);
    // The raw result is printed too, so a wrong magnitude or sign can be seen.
    EXPECT_EQ(Sign(r), c.sign) << "'" << c.s1 << "' vs '" << c.s2 << "' ci=" << c.caseInsensitive
                               << " partial=" << c.partial << " gave " << r;
  }
}

TEST(DBASCIICompareStrings, Cases) {
  // The two texts agree for 300 bytes and differ at the last one, so the comparison must run to
  // the end.
  const std::string longA = std::string(300, 'x') + "a";
  const std::string longB = std::string(300, 'x') + "b";
  // Case-sensitive order is unsigned byte order. With caseInsensitive, only ASCII letters fold, to
  // upper case; that is why "_" moves from before "a" to after it.
  CheckCompare(DBASCIICompareStrings,
               {
                   {"abc", "abcd", false, false, -1},
                   {"abc", "abcd", false, true, 0},
                   {"abcd", "abc", false, false, 1},
                   {"abcd", "abc", false, true, 0},
                   {"abc", "abc", false, false, 0},
                   {"", "", false, false, 0},
                   {"", "a", false, false, -1},
                   {"", "a", false, true, 0},
                   {"abd", "abc", false, true, 1},
                   {"abc", "ABC", false, false, 1},
                   {"abc", "ABC", true, false, 0},
                   {"abC", "ABCD", true, false, -1},
                   {"abC", "ABCD", true, true, 0},
                   // Letters fold to upper case, so "_" sorts after every letter.
                   {"_", "a", false, false, -1},
                   {"_", "a", true, false, 1},
                   // Bytes are unsigned; only the 26 ASCII letters fold.
                   {"\xC3\xA9", "z", false, false, 1},
                   {"\xC3\x84", "\xC3\xA4", true, false, -1},
                   // Whole strings, whatever their length or content.
                   {longA, longB, false, false, -1},
                   {longB, longA, true, false, 1},
                   {longA, longA + "x", false, false, -1},
                   {longA, longA + "x", false, true, 0},
                   {std::string("a\0b", 3), std::string("a\0c", 3), false, false, -1},
               });
}

// ---------------------------------------------------------------- ANSI order

TEST(DBANSICompareStrings, Cases) {
  // Variables are named as they stand. They feed the non-ASCII cases below.
  const std::string e_acute = "\xC3\xA9";
  const std::string E_acute = "\xC3\x89";
  const std::string a_uml = "\xC3\xA4";
  const std::string A_uml = "\xC3\x84";
  const std::string nihongo = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
  const std::string nihon = "\xE6\x97\xA5\xE6\x9C\xAC";
  // Equal for their first 255 bytes and longer than the old fixed buffers.
  const std::string longA = std::string(300, 'x') + "a";
  const std::string longB = std::string(300, 'x') + "b";
  // Unlike the ASCII comparator, the primary level compares base letters first. Case decides only
  // on a tie, and in that case lower case sorts first; with caseInsensitive the case level is
  // dropped. Partial cuts by characters, not bytes.
  CheckCompare(DBANSICompareStrings,
               {
                   {"abc", "abd", false, false, -1},
                   {"abc", "abc", false, false, 0},
                   {"", "", false, false, 0},
                   {"", "a", false, false, -1},
                   {"", "a", false, true, 0},
                   // A prefix sorts first, or compares equal when partial.
                   {"abc", "abcd", false, false, -1},
                   {"abc", "abcd", false, true, 0},
                   {"abcd", "abc", false, false, 1},
                   {"abcd", "abc", false, true, 0},
                   {"abd", "abcd", false, true, 1},
                   // Base letters decide before case: not byte order.
                   {"a", "B", false, false, -1},
                   {"B", "a", false, false, 1},
                   {"abc", "ABC", false, false, -1},  // lower before upper
                   {"abc", "ABC", true, false, 0},
                   {"ABC", "abcdef", true, true, 0},
                   {"ABC", "abcdef", true, false, -1},
                   {"-", "1", false, false, -1},  // punctuation, digits, letters
                   {"1", "a", false, false, -1},
                   // Beyond ASCII.
                   {e_acute, "f", false, false, -1},
                   {"e", e_acute, false, false, -1},
                   {"e", e_acute, true, false, -1},  // accents count when ignoring case
                   {E_acute, e_acute, true, false, 0},
                   {E_acute, e_acute, false, false, 1},
                   {A_uml + "pfel", a_uml + "PFEL", true, false, 0},
                   {A_uml + "pfel", a_uml + "pfelbaum", true, true, 0},
                   {e_acute, e_acute + "a", false, true, 0},
                   {"e", e_acute + "a", false, true, -1},
                   // Partial counts characters: 'e' is not compared with half of an e-acute.
                   {"ex", e_acute, false, true, -1},
                   {nihon, nihongo, false, true, 0},
                   {nihon, nihongo, false, false, -1},
                   {nihongo, nihon, false, true, 0},
                   {nihongo, nihon + "x", false, true, 1},
                   // Whole strings, past any fixed buffer size.
                   {longA, longB, false, false, -1},
                   {longB, longA, true, false, 1},
                   {longA, longA + "x", false, false, -1},
                   {longA, longA + "x", false, true, 0},
                   {std::string("a\0b", 3), std::string("a\0c", 3), false, false, -1},
               });
}

TEST(DBANSICompareStrings, LengthsBoundTheData) {
  // Keys live in larger buffers: only Length bytes take part.
  const char buf1[] = "abcXYZ";
  const char buf2[] = "abcdef";
  // Only the first 3 bytes of each buffer take part, so "abc" and "abc" compare equal.
  EXPECT_EQ(DBANSICompareStrings(buf1, buf2, 3, 3, false, false), 0);
  // With lengths 3 and 4, "abc" is a proper prefix of "abcd" and sorts first.
  EXPECT_LT(DBANSICompareStrings(buf1, buf2, 3, 4, false, false), 0);
  // Partial cuts both sides to the shorter, 3, so the extra bytes of buf2 never count.
  EXPECT_EQ(DBANSICompareStrings(buf1, buf2, 3, 6, false, true), 0);
  // With zero lengths, null pointers compare equal, as an empty key needs no buffer.
  EXPECT_EQ(DBANSICompareStrings(nullptr, nullptr, 0, 0, false, false), 0);
  // Empty sorts before any one-byte text unless partial.
  EXPECT_LT(DBANSICompareStrings(nullptr, buf2, 0, 1, false, false), 0);
  EXPECT_EQ(DBASCIICompareStrings(buf1, buf2, 3, 3, false, false), 0);
  // With partial and an empty side, the cut leaves nothing to compare, so the ASCII comparator
  // gives 0.
  EXPECT_EQ(DBASCIICompareStrings(nullptr, buf2, 0, 6, true, true), 0);
}

// The first k characters of A and B, k being the smaller character count.
void CutToCommonChars(std::string_view& A, std::string_view& B) {
  // i and j are byte offsets. Each loop step advances both by one decoded character until either
  // text runs out, so both cut views hold the same character count, though possibly different byte
  // counts.
  size_t i = 0;
  size_t j = 0;
  while (i < A.size() && j < B.size()) {
    // For example, a two-byte character followed by 'x', set against "ab", stops after two steps
    // with i = 3 and j = 2.
    i += plat::DecodeUtf8At(A, i).Length;
    j += plat::DecodeUtf8At(B, j).Length;
  }
  A = A.substr(0, i);
  B = B.substr(0, j);
}

// The comparison built from the collation's levels taken one by one over the
// whole (or, partial, the cut) strings, none of the shortcuts.
int32_t ReferenceAnsiCompare(std::string_view A, std::string_view B, bool CaseInsensitive,
                             bool Partial) {
  // Partial mode compares only the common character count, matching the comparator's partial rule.
  if (Partial) CutToCommonChars(A, B);
  // The third argument is true when case must count, hence !CaseInsensitive.
  const int32_t r = plat::AnsiCollateByLevels(A, B, !CaseInsensitive);
  // A nonzero collation result, or any partial result, stands as it is. Only texts that collate
  // equal in full fall through to the tie-break.
  if (r != 0 || Partial) return r;
  // Texts equal at every level are ordered by byte length. The full difference is returned, not
  // just its sign, because the random test compares exact values.
  return static_cast<int32_t>(A.size()) - static_cast<int32_t>(B.size());
}

// UTF-16LE bytes of a UTF-8 text, as a wide field stores them.
std::string WideBytes(const std::string& utf8) {
  // Each UTF-16 unit goes out low byte first. The result holds two bytes per unit, and a surrogate
  // pair takes four.
  std::string out;
  for (char16_t u : plat::Utf8ToWide(utf8)) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

// Pairs of texts that share a start of any length, built of pieces that
// weigh differently at each level (case, accents, ligatures, combining
// marks, other scripts, symbols) and of bytes that are no valid UTF-8, then
// changed byte by byte or piece by piece (which also cuts characters in two):
// the comparison gives what the reference gives, value for value. Texts that
// are valid UTF-8 also go through the wide comparison.
TEST(DBANSICompareStrings, AgreesWithTheCollationLevels) {
  const std::vector<std::string> pieces = {"a",
                                           "A",
                                           "b",
                                           "B",
                                           "e",
                                           "E",
                                           "z",
                                           "0",
                                           "9",
                                           " ",
                                           "-",
                                           "'",
                                           "_",
                                           "\xC3\xA9",
                                           "\xC3\x89",
                                           "\xC3\xA8",
                                           "\xC3\x9F",
                                           "\xC3\xA6",
                                           "\xC3\x86",
                                           "\xC5\x93",
                                           "\xC4\xB3",
                                           "ij",
                                           "ss",
                                           "\xCC\x81",
                                           "\xD2\x83",
                                           "\xCF\x82",
                                           "\xCF\x83",
                                           "\xE2\x80\x93",
                                           "\x01",
                                           "\x7F",
                                           "\xED\xA0\x80",
                                           "\xCE\xB1",
                                           "\xCE\x91",
                                           "\xD0\xB4",
                                           "\xD0\x94",
                                           "\xE6\x97\xA5",
                                           "\xF0\x9F\x98\x80",
                                           "\x80",
                                           "\xC3",
                                           "\xE0\x80",
                                           "\xFF",
                                           "\xF4\x90\x80\x80",
                                           std::string(1, '\0')};
  // piece is the I-th entry of pieces.
  const auto piece = [&](size_t I) { return pieces[I]; };
  const size_t kPieces = pieces.size();
  // A fixed seed keeps all 60000 rounds reproducible.
  std::mt19937 rng(20261212);
  // pick(N) returns 0 to N-1.
  const auto pick = [&](size_t N) { return static_cast<size_t>(rng() % N); };
  // text(MaxPieces) concatenates 0 to MaxPieces random pieces, so it can be empty.
  const auto text = [&](size_t MaxPieces) {
    std::string t;
    for (size_t n = pick(MaxPieces + 1); n > 0; --n) t += piece(pick(kPieces));
    return t;
  };
  for (int round = 0; round < 60000; ++round) {
    // A shared start, short or longer than a few words.
    const std::string start = pick(3) == 0 ? std::string(pick(40), 'x') + text(3) : text(6);
    // a is the shared start plus a random tail. b starts as a copy and then takes 1 to 3 edits, so
    // the two texts differ somewhere after a common start.
    std::string a = start + text(6);
    std::string b = a;
    for (size_t edits = 1 + pick(3); edits > 0; --edits) {
      // at runs over 0 to size inclusive, so an insert can also append. An empty b always gets at
      // = 0.
      const size_t at = b.empty() ? 0 : pick(b.size() + 1);
      switch (pick(6)) {
        case 0:  // one byte replaced
          // A byte replaced with any value 0 to 255, which can break or create multibyte
          // sequences.
          if (at < b.size()) b[at] = static_cast<char>(rng() & 0xFF);
          break;
        case 1:  // a piece put in
          b.insert(at, piece(pick(kPieces)));
          break;
        case 2:  // bytes taken out
          // Removes up to 3 bytes; std::string::erase clamps the count at the end.
          b.erase(at, pick(4));
          break;
        case 3:  // cut short
          // Truncates b at at, which can leave a multibyte character cut short.
          b.resize(at);
          break;
        case 4:  // a piece's case or accent changed where it stands
          // Replaces up to two bytes with a piece. The count is clamped to what remains, so at ==
          // size replaces nothing and only inserts.
          b.replace(at, std::min<size_t>(2, b.size() - at), piece(pick(kPieces)));
          break;
        default:  // an ASCII letter's case changed
          // The unsigned char cast keeps std::isalpha defined for high bytes. XOR with 0x20 swaps
          // the case of an ASCII letter.
          if (at < b.size() && std::isalpha(static_cast<unsigned char>(b[at])))
            b[at] = static_cast<char>(b[at] ^ 0x20);
          break;
      }
    }
    // A random swap lets the edited text appear on either side of the comparison.
    if (pick(2) == 0) std::swap(a, b);
    const std::string wa = WideBytes(a);
    const std::string wb = WideBytes(b);
    // The wide comparison runs only when both texts survive a UTF-8 to wide and back round trip
    // unchanged, that is, when converting loses nothing.
    const bool valid =
        plat::WideToUtf8(plat::Utf8ToWide(a)) == a && plat::WideToUtf8(plat::Utf8ToWide(b)) == b;
    // Every text pair is checked in all four combinations of caseInsensitive and partial.
    for (const bool caseInsensitive : {false, true})
      for (const bool partial : {false, true}) {
        const int32_t want = ReferenceAnsiCompare(a, b, caseInsensitive, partial);
        const int32_t got =
            DBANSICompareStrings(a.data(), b.data(), static_cast<int32_t>(a.size()),
                                 static_cast<int32_t>(b.size()), caseInsensitive, partial);
        // Exact equality, not just sign: the comparator must give the reference's value, length
        // tie-break included.
        ASSERT_EQ(got, want) << testing::PrintToString(a) << " vs " << testing::PrintToString(b)
                             << (caseInsensitive ? " ignoring case" : "")
                             << (partial ? " partial" : "");
        if (!valid) continue;
        // Wide data has no tie-break by length, and a partial cut counts
        // the same characters.
        std::string_view ca = a;
        std::string_view cb = b;
        // The UTF-8 texts are cut to their common character count, which predicts the cut the wide
        // comparator makes in units.
        if (partial) CutToCommonChars(ca, cb);
        const int32_t wideGot =
            DBCompareWideStrings(wa.data(), wb.data(), static_cast<int32_t>(wa.size()),
                                 static_cast<int32_t>(wb.size()), caseInsensitive, partial);
        // Unlike the byte comparator, the wide result must equal the plain collation result, with
        // no length term added.
        ASSERT_EQ(wideGot, plat::AnsiCollateByLevels(ca, cb, !caseInsensitive))
            << "wide " << testing::PrintToString(a) << " vs " << testing::PrintToString(b)
            << (caseInsensitive ? " ignoring case" : "") << (partial ? " partial" : "");
      }
  }
}

TEST(DBCompareWideStrings, Cases) {
  // Four bytes in UTF-8 and a surrogate pair in UTF-16, so partial cuts must keep the pair whole.
  const std::string emoji = "\xF0\x9F\x98\x80";
  const std::string longA = std::string(300, 'x') + "a";
  const std::string longB = std::string(300, 'x') + "b";
  struct Case {
    std::string s1, s2;
    bool caseInsensitive, partial;
    int sign;
  };
  const std::vector<Case> cases = {
      {"abc", "abd", false, false, -1},
      {"abc", "abc", false, false, 0},
      {"abc", "abcd", false, false, -1},
      {"abc", "abcd", false, true, 0},
      {"abcd", "abc", false, true, 0},
      {"a", "B", false, false, -1},
      {"abc", "ABC", false, false, -1},
      {"abc", "ABC", true, false, 0},
      {"\xC3\xA9", "f", false, false, -1},
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", true, false, 0},
      {"x" + emoji, "x" + emoji + "y", false, true, 0},
      {"x" + emoji, "x" + emoji + "y", false, false, -1},
      {"", "", false, false, 0},
      {"", "a", false, true, 0},
      {longA, longB, false, false, -1},
      {longA, longA + "x", false, true, 0},
  };
  for (const auto& c : cases) {
    // One byte of offset: field data in a record is not aligned for 16-bit reads.
    const std::string w1 = "#" + WideBytes(c.s1);
    const std::string w2 = "#" + WideBytes(c.s2);
    // The pointers skip the leading "#" and the lengths drop its byte, so both data pointers are
    // odd-aligned.
    const int32_t r =
        DBCompareWideStrings(w1.data() + 1, w2.data() + 1, static_cast<int32_t>(w1.size() - 1),
                             static_cast<int32_t>(w2.size() - 1), c.caseInsensitive, c.partial);
    EXPECT_EQ(Sign(r), c.sign) << "'" << c.s1 << "' vs '" << c.s2 << "' ci=" << c.caseInsensitive
                               << " partial=" << c.partial;
  }
  // An odd trailing byte is not a character.
  const std::string ab = WideBytes("ab");
  // The byte lengths are 3 and 2. The third byte of the first buffer is a lone half unit and is
  // ignored, so both hold "a" and "b" and compare equal.
  EXPECT_EQ(DBCompareWideStrings(ab.data(), ab.data(), 3, 2, false, false), 0);
  // The two halves of a surrogate pair stay together under a partial cut.
  const std::string pair = WideBytes(emoji);
  const std::string xy = WideBytes("x");
  // A 4-byte surrogate pair against one 2-byte unit. Cutting to one unit would compare only the
  // pair's first half; the comparator keeps the pair whole, so the result is nonzero.
  EXPECT_NE(DBCompareWideStrings(pair.data(), xy.data(), 4, 2, false, true), 0);
}

TEST(CompareReals, Cases) {
  struct Case {
    double a, b;
    int32_t result;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // -0.0 and 0.0 compare equal, infinities sort past the largest finite values, and values near
  // zero still order by sign.
  const std::vector<Case> cases = {
      {1.0, 2.0, -1},     {2.0, 1.0, 1},   {1.5, 1.5, 0},         {-0.0, 0.0, 0},
      {-inf, -1e308, -1}, {inf, 1e308, 1}, {-1e-300, 1e-300, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(CompareReals(c.a, c.b), c.result) << c.a << " " << c.b;
}

// ---------------------------------------------------------------- helpers

TEST(CommonTextHelpers, CoreDataSize) {
  struct Case {
    plat::TFieldType type;
    int32_t size;
  };
  // The expected core size in bytes for each field type. String and wide string types both take 2.
  const std::vector<Case> cases = {
      {plat::ftString, 2},   {plat::ftSmallint, 2}, {plat::ftWord, 2},    {plat::ftWideString, 2},
      {plat::ftInteger, 4},  {plat::ftAutoInc, 4},  {plat::ftBoolean, 1}, {plat::ftFloat, 8},
      {plat::ftCurrency, 8}, {plat::ftBCD, 8},      {plat::ftDate, 8},    {plat::ftTime, 8},
      {plat::ftDateTime, 8},
  };
  for (const auto& c : cases) EXPECT_EQ(CalculateCoreDataSize(c.type), c.size) << int(c.type);

  // Types that have no core size throw plat::Exception.
  for (auto type : {plat::ftBlob, plat::ftUnknown, plat::ftLargeint, plat::ftBytes}) {
    EXPECT_THROW(CalculateCoreDataSize(type), plat::Exception) << int(type);
  }
  // The message names the rejected type, here "Memo", and is compared in full.
  try {
    CalculateCoreDataSize(plat::ftMemo);
    FAIL() << "no exception";
  } catch (const plat::Exception& e) {
    EXPECT_EQ(e.Message(), "Error in setting CoreDataSize - field type not found: Memo");
  }
}

TEST(CommonTextHelpers, TableHeaderSize) {
  // Counts 0 and 34 both give 256, and 35, 1000 and -1 throw, so both ends of the accepted range
  // are pinned.
  EXPECT_EQ(CalcTableHeaderSize(0), 256);
  EXPECT_EQ(CalcTableHeaderSize(34), 256);
  for (int32_t count : {35, 1000, -1}) {
    try {
      CalcTableHeaderSize(count);
      FAIL() << "no exception for " << count;
    } catch (const plat::Exception& e) {
      // The exact message, double blank included.
      EXPECT_EQ(e.Message(), "Debug check -  header size <> 256");
    }
  }
}

TEST(CommonTextHelpers, DataVersion) {
  struct Case {
    std::string version;
    int32_t value;
  };
  // The expected value is the last dot-separated part read as a number, so "1.50.03" gives 3 and
  // "7" gives 7. It is 0 when that part is empty or holds anything but digits.
  const std::vector<Case> cases = {
      {"1.50.03", 3}, {"1.50.15", 15}, {"2.00.99", 99}, {"7", 7},
      {"", 0},        {"1.50.x3", 0},  {"1.50.3x", 0},  {"1.5-", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetDataVersionFromFullVersion(c.version), c.value) << "'" << c.version << "'";
  }
}

TEST(CommonTextHelpers, FieldNamesToList) {
  struct Case {
    std::string names;
    std::vector<std::string> items;
  };
  // Names split on ";" only, so blanks and commas stay inside a name. A trailing ";" adds no item,
  // but an empty name between two separators is kept.
  const std::vector<Case> cases = {
      {"", {}},
      {"Name", {"Name"}},
      {"Name;City", {"Name", "City"}},
      {"First Name;Zip, Code;X", {"First Name", "Zip, Code", "X"}},
      {"A;", {"A"}},
      {"A;;B", {"A", "", "B"}},
  };
  for (const auto& c : cases) {
    plat::TStringList list;
    // The stale item checks that conversion clears the list before filling it.
    list.Add("stale");
    ConvertFieldNamesToList(c.names, list);
    std::vector<std::string> got;
    for (int32_t i = 0; i < list.Count(); ++i) got.push_back(list.Strings(i));
    EXPECT_EQ(got, c.items) << "'" << c.names << "'";
  }
}

TEST(CommonTextHelpers, StringToWideBuffer) {
  struct Case {
    std::string text;
    int32_t size;
    std::u16string expected;
  };
  // size counts 16-bit units including the terminator. Size 4 holds "abc" plus the terminator,
  // size 3 only "ab", and size 1 just the terminator. A surrogate pair is written whole or not at
  // all: size 4 fits 'a', the pair and the terminator, while size 3 stops after 'a'.
  const std::vector<Case> cases = {
      {"abc", 10, u"abc"},
      {"abc", 4, u"abc"},
      {"abc", 3, u"ab"},
      {"abc", 1, u""},
      {"", 5, u""},
      {"\xC3\xA9t\xC3\xA9", 10, u"\u00E9t\u00E9"},
      {"a\xF0\x9F\x98\x80", 4, u"a\U0001F600"},
      {"a\xF0\x9F\x98\x80", 3, u"a"},  // no half of a surrogate pair
  };
  for (const auto& c : cases) {
    // The '#' fill shows which units were written, and it leaves the buffer terminated past the
    // expected text.
    std::u16string buffer(12, u'#');
    // The return value is the buffer pointer itself.
    EXPECT_EQ(StringLToWideChar(c.text, buffer.data(), c.size), buffer.data());
    EXPECT_EQ(std::u16string(buffer.data()), c.expected) << c.text << " size " << c.size;
    // Nothing past the terminator is touched.
    EXPECT_EQ(buffer[c.expected.size() + 1], u'#');
  }
  std::u16string untouched(2, u'#');
  // Size 0 writes nothing, not even a terminator.
  StringLToWideChar("abc", untouched.data(), 0);
  EXPECT_EQ(untouched, u"##");
}

TEST(CommonTextHelpers, TrailingSeparator) {
  // An empty path stays empty, and a path that already ends in "/" is returned as it is.
  EXPECT_EQ(ZelIncludeTrailingBackslash(""), "");
  EXPECT_EQ(ZelIncludeTrailingBackslash("/data"), "/data/");
  EXPECT_EQ(ZelIncludeTrailingBackslash("/data/"), "/data/");
  EXPECT_EQ(ZelIncludeTrailingBackslash("/"), "/");
  EXPECT_EQ(ZelIncludeTrailingBackslash("rel"), "rel/");
}

TEST(CommonTextHelpers, MachineAndUser) {
  // Both names are expected to be the platform values cut to 256 characters.
  EXPECT_EQ(GetCurrentUser(), plat::GetUserName().substr(0, 256));
  EXPECT_EQ(GetCurrentComputer(), plat::GetComputerName().substr(0, 256));

  // The id must equal the platform thread id, and another thread must see a different id.
  const uint32_t mine = GetCurrentThreadIdVal();
  EXPECT_EQ(mine, plat::GetCurrentThreadId());
  uint32_t other = mine;
  std::thread([&] { other = GetCurrentThreadIdVal(); }).join();
  EXPECT_NE(other, mine);

  // Unsigned subtraction still gives the elapsed count if the 32-bit marker wraps between the two
  // reads.
  const uint32_t t0 = GetMSTimeMarker();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const uint32_t waited = GetMSTimeMarker() - t0;
  // A 20 ms sleep must show at least 19, allowing for rounding. The upper bound only guards
  // against a wildly wrong unit.
  EXPECT_GE(waited, 19u);
  EXPECT_LT(waited, 5000u);

  // The text "unknown" skips the format checks.
  const std::string os = GetOSDetails();
  if (os != "unknown") {
    // "XX: " + " p.major.minor.build " + " " + service text.
    const size_t colon = os.find(": ");
    ASSERT_NE(colon, std::string::npos) << os;
    const std::string kind = os.substr(0, colon);
    EXPECT_TRUE(kind == "NT" || kind == "Win" || kind == "XX") << os;
    unsigned p = 0, major = 0, minor = 0, build = 0;
    int used = 0;
    // %n stores how many characters the four numbers took, measured from just after ": ".
    ASSERT_EQ(
        std::sscanf(os.c_str() + colon + 2, " %u.%u.%u.%u%n", &p, &major, &minor, &build, &used), 4)
        << os;
    // Exactly one blank follows ": " before the numbers.
    EXPECT_EQ(os[colon + 2], ' ') << os;
    // Two blanks follow the build number, before the service text.
    EXPECT_EQ(os.compare(colon + 2 + used, 2, "  "), 0) << os;
  }

  // GetOSErrorMsg is expected to describe the current errno, so errno is set just before the call.
  errno = ENOENT;
  EXPECT_EQ(GetOSErrorMsg(), plat::SysErrorMessage(ENOENT));
  EXPECT_FALSE(GetOSErrorMsg().empty());
}

}  // namespace
}  // namespace zel
