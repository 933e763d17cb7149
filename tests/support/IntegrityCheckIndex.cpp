/*
 * Walks a B-tree from its root depth first, reading each page through a source callback, and
 * gathers into an IndexTreeReport the problems, the pages reached, the record count and every leaf
 * entry. CheckIndexTree drives one Walker. Walk recurses level by level and records the leaves
 * left to right. CheckLinks then compares each leaf's prior and next words with that order, and
 * the leaf entries are compared across page boundaries. IndexCheck runs the same walk on the
 * loaded file: its source slices pages out of IntegrityCheck's bytes, it checks each tree page's
 * map entry against an owner code, and it remembers tree pages so CheckNoStrayPages can run after
 * all trees of a code.
 */
#include "support/IntegrityCheckIndex.h"

#include <algorithm>
#include <sstream>

#include "support/IntegrityCheckBytes.h"

namespace testsupport {

namespace {

// Page and entry layout of the B-tree.
constexpr int32_t kLeaf = 0;
// Page header: u32 leaf flag at 0, u32 count of used entry bytes at 4, u32 next and prior leaf
// addresses at 8 and 12; entries start at byte 16.
constexpr int32_t kUsed = 4;
constexpr int32_t kNext = 8;
constexpr int32_t kPrior = 12;
constexpr int32_t kHeader = 16;
// Entry: u16 total length at 0, u32 record count at 2, u32 child address at 6, key from 10; a
// valid entry is at least 11 bytes long.
constexpr int32_t kEntryCount = 2;
constexpr int32_t kEntryAddress = 6;
constexpr int32_t kEntryKey = 10;  // bitmap and values follow
// Also bounds Walk's recursion, since a page on level Depth - 1 that is not a leaf stops the
// descent.
constexpr uint32_t kMaxDepth = 32;

struct Walker {
  const IndexPageSource& source;
  const IndexTreeDesc& desc;
  IndexTreeReport& report;
  std::set<uint32_t> seen;
  std::vector<uint32_t> leaves;
  // Caps the problems Walker adds; later ones are dropped, though CheckTree appends its owner
  // problems to the report directly, outside this cap.
  size_t problemLimit = 50;

  std::string Where(uint32_t Addr) const {
    return desc.PageName ? desc.PageName(Addr) : "page " + std::to_string(Addr);
  }

  void Problem(const std::string& Text) {
    if (report.Problems.size() < problemLimit) report.Problems.push_back(desc.Name + ": " + Text);
  }

  // The entries of a page (offsets into the page), or false when the page
  // is unreadable.
  bool Entries(uint32_t Addr, const std::vector<uint8_t>& Page, std::vector<int32_t>& Out) {
    const uint32_t leaf = LoadU32(Page.data() + kLeaf);
    const uint32_t used = LoadU32(Page.data() + kUsed);
    if (leaf > 1) Problem(Where(Addr) + " has leaf flag " + std::to_string(leaf));
    // Entries beyond this would run past the page, so parsing ends; a bad leaf flag above is only
    // reported and parsing goes on.
    if (used > static_cast<uint32_t>(desc.PageSize - kHeader)) {
      Problem(Where(Addr) + " uses " + std::to_string(used) + " bytes");
      return false;
    }
    for (uint32_t pos = 0; pos < used;) {
      const uint8_t* e = Page.data() + kHeader + pos;
      // When fewer than 2 bytes are left, len is taken as 0, so the fragment fails the length test
      // instead of being read beyond the used bytes.
      const uint32_t len = pos + 2 <= used ? LoadU16(e) : 0;
      if (len < kEntryKey + 1 || pos + len > used ||
          (desc.FixedKeySize > 0 && len != static_cast<uint32_t>(desc.FixedKeySize))) {
        Problem(Where(Addr) + " entry at " + std::to_string(pos) + " has length " +
                std::to_string(len));
        return false;
      }
      // Offsets are from the page start, so the first entry is at 16.
      Out.push_back(kHeader + static_cast<int32_t>(pos));
      pos += len;
    }
    return true;
  }

  // Compares the length and every byte from the key offset to the entry's end, so whatever follows
  // the key must match too; the count and address fields at 2 to 9 are not compared.
  bool SameKey(const uint8_t* A, const uint8_t* B) {
    const uint16_t la = LoadU16(A);
    const uint16_t lb = LoadU16(B);
    return la == lb && std::equal(A + kEntryKey, A + la, B + kEntryKey);
  }

  // Walks the subtree at Addr on Level; returns its record count and copies
  // its first entry into First.
  uint64_t Walk(uint32_t Addr, uint32_t Level, std::vector<uint8_t>& First) {
    // Checked before reading, so a cycle or a shared child is reported once and not descended into
    // again; the page still counts as reached.
    if (!seen.insert(Addr).second) {
      Problem(Where(Addr) + " is reached twice");
      return 0;
    }
    report.Pages.push_back(Addr);
    std::vector<uint8_t> page;
    if (!source(Addr, page) || page.size() < static_cast<size_t>(desc.PageSize)) {
      Problem(Where(Addr) + " cannot be read");
      return 0;
    }
    std::vector<int32_t> entries;
    if (!Entries(Addr, page, entries)) return 0;
    const bool leaf = LoadU32(page.data() + kLeaf) == 1;
    // With Depth 3 the root is on level 0 and leaves must be on level 2; a leaf above that, or an
    // internal page on it, ends this branch with 0 records.
    const bool leafLevel = Level + 1 == desc.Depth;
    if (leaf != leafLevel) {
      Problem(Where(Addr) + " on level " + std::to_string(Level) +
              (leaf ? " is a leaf" : " is not a leaf"));
      return 0;
    }
    // Only a root may have no entries, as in an empty tree.
    if (entries.empty() && Level > 0) Problem(Where(Addr) + " is empty");
    if (!entries.empty()) {
      const uint8_t* e = page.data() + entries[0];
      // The whole first entry, length field included, for the parent's SameKey check.
      First.assign(e, e + LoadU16(e));
    }
    if (desc.Compare) {
      for (size_t i = 1; i < entries.size(); ++i) {
        const int c = desc.Compare(page.data() + entries[i - 1], page.data() + entries[i]);
        // Equal neighbours are accepted on internal pages even for a unique index; on the leaves
        // of a unique index they are an error.
        if (c > 0 || (c == 0 && desc.Unique && leaf))
          Problem(Where(Addr) + " entries " + std::to_string(i - 1) + " and " + std::to_string(i) +
                  " are out of order");
      }
    }
    if (leaf) {
      // Depth first in entry order, so this is the order the leaf chain must follow.
      leaves.push_back(Addr);
      for (int32_t off : entries) {
        const uint8_t* e = page.data() + off;
        report.LeafEntries.emplace_back(e, e + LoadU16(e));
        report.LeafPages.push_back(Addr);
      }
      return entries.size();
    }
    if (LoadU32(page.data() + kNext) != 0 || LoadU32(page.data() + kPrior) != 0)
      Problem("internal " + Where(Addr) + " has leaf links");
    uint64_t total = 0;
    for (int32_t off : entries) {
      const uint8_t* e = page.data() + off;
      std::vector<uint8_t> childFirst;
      // A child that fails returns 0, so the count check below also reports it unless its entry
      // counts 0.
      const uint64_t n = Walk(LoadU32(e + kEntryAddress), Level + 1, childFirst);
      if (n != LoadU32(e + kEntryCount))
        Problem("entry of child " + Where(LoadU32(e + kEntryAddress)) + " counts " +
                std::to_string(LoadU32(e + kEntryCount)) + " records, the child holds " +
                std::to_string(n));
      // Skipped when the child had no entries or could not be walked, since childFirst then stays
      // empty.
      if (!childFirst.empty() && !SameKey(e, childFirst.data()))
        Problem("entry of child " + Where(LoadU32(e + kEntryAddress)) +
                " does not carry the child's first key");
      total += n;
    }
    return total;
  }

  void CheckLinks() {
    std::vector<uint8_t> page;
    for (size_t i = 0; i < leaves.size(); ++i) {
      // The page buffer is reused; a page the source cannot supply now is skipped without a
      // problem.
      if (!source(leaves[i], page)) continue;
      // The first leaf expects prior 0 and the last expects next 0; a lone leaf expects both to be
      // 0.
      const uint32_t prior = i == 0 ? 0 : leaves[i - 1];
      const uint32_t next = i + 1 == leaves.size() ? 0 : leaves[i + 1];
      if (LoadU32(page.data() + kPrior) != prior || LoadU32(page.data() + kNext) != next)
        Problem("leaf " + Where(leaves[i]) + " links " +
                std::to_string(LoadU32(page.data() + kPrior)) + "/" +
                std::to_string(LoadU32(page.data() + kNext)) + ", expected " +
                std::to_string(prior) + "/" + std::to_string(next));
    }
  }
};

}  // namespace

std::string IndexTreeReport::Report() const {
  std::ostringstream out;
  for (const std::string& p : Problems) out << p << "\n";
  return out.str();
}

IndexTreeReport CheckIndexTree(const IndexPageSource& Source, const IndexTreeDesc& Desc) {
  IndexTreeReport report;
  Walker walker{Source, Desc, report, {}, {}};
  // A zero root or zero depth cannot be walked, and the depth bound also limits recursion.
  if (Desc.Root == 0 || Desc.Depth == 0 || Desc.Depth > kMaxDepth) {
    walker.Problem("root " + std::to_string(Desc.Root) + " depth " + std::to_string(Desc.Depth));
    return report;
  }
  std::vector<uint8_t> first;
  report.Records = walker.Walk(Desc.Root, 0, first);
  walker.CheckLinks();
  // Walk checked order only within pages; this compares neighbours across page boundaries too and
  // stops at the first break so it is reported once.
  if (Desc.Compare) {
    for (size_t i = 1; i < report.LeafEntries.size(); ++i) {
      const int c = Desc.Compare(report.LeafEntries[i - 1].data(), report.LeafEntries[i].data());
      if (c > 0 || (c == 0 && Desc.Unique)) {
        walker.Problem("leaf level out of order at entry " + std::to_string(i));
        break;
      }
    }
  }
  return report;
}

// ---------------------------------------------------------------- files

IndexCheck::IndexCheck(IntegrityCheck& Check) : check_(Check) {}

IndexTreeReport IndexCheck::CheckTree(const IndexTreeDesc& Desc, uint16_t OwnerCode) {
  const auto& bytes = check_.Bytes();
  const int32_t pageSize = check_.PageSize();
  // Captures bytes and Desc by reference, so the source is valid only during this call. Addresses
  // are byte offsets that must be aligned to the file's page size, while Desc.PageSize bytes are
  // copied.
  IndexPageSource source = [&](uint32_t Addr, std::vector<uint8_t>& Page) {
    if (Addr % static_cast<uint32_t>(pageSize) != 0 ||
        static_cast<uint64_t>(Addr) + static_cast<uint64_t>(Desc.PageSize) > bytes.size())
      return false;
    Page.assign(bytes.begin() + Addr, bytes.begin() + Addr + Desc.PageSize);
    return true;
  };
  IndexTreeReport report = CheckIndexTree(source, Desc);
  for (uint32_t addr : report.Pages) {
    // Map entries are per page number; requiring an exact match also rejects a page whose free bit
    // is set.
    const uint32_t page = addr / static_cast<uint32_t>(pageSize);
    if (check_.Entry(page) != OwnerCode)
      report.Problems.push_back(Desc.Name + ": page " + std::to_string(addr) + " has owner " +
                                std::to_string(check_.Entry(page)) + ", expected " +
                                std::to_string(OwnerCode));
    // Kept across every CheckTree call of this object, for CheckNoStrayPages.
    treePages_.insert(addr);
  }
  // Copied into the integrity check, so Run fails on them.
  for (const std::string& p : report.Problems) check_.Problem(p);
  return report;
}

void IndexCheck::CheckNoStrayPages(uint16_t OwnerCode) {
  const uint32_t pageSize = static_cast<uint32_t>(check_.PageSize());
  // Meant to run after CheckTree for every tree of OwnerCode; PagesOwnedBy gives page numbers,
  // turned into byte addresses to match treePages_.
  for (uint32_t page : check_.PagesOwnedBy(OwnerCode))
    if (treePages_.count(page * pageSize) == 0)
      check_.Problem("page " + std::to_string(page * pageSize) + " of owner " +
                     std::to_string(OwnerCode) + " belongs to no index");
}

::testing::AssertionResult IndexesAreIntact(const std::string& FileName,
                                            const std::function<void(IndexCheck&)>& Checks) {
  IntegrityCheck check(FileName);
  // Checks is held by reference, which holds because Run executes this before the function
  // returns; each run builds a fresh IndexCheck with no tree pages yet.
  check.AddCheck([&](IntegrityCheck& c) {
    IndexCheck index(c);
    Checks(index);
  });
  if (check.Run()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << check.Report();
}

}  // namespace testsupport
