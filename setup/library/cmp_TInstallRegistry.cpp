/*
 * Writes a component's list of registry values under a key that is either given literally or built
 * from the current install's company, product and version, and records that key and its values for
 * uninstalling. Each TRegistryEntry lives in a TRegistryEntries collection owned by a
 * TCustomInstallRegistry, and reaches that owner for its loading state and for path expansion.
 * When the install asks it to install itself, ProcessHelpers computes FullKey once. It then writes
 * each entry by its EntryType, unless OnBeforeWriteEntry vetoes it. Every live
 * TCustomInstallRegistry sits in a process-wide list, joined in its constructor and left in its
 * destructor.
 */
#include "setup/library/cmp_TInstallRegistry.h"

#include <algorithm>

#include "platform/rtl/Format.h"
#include "platform/rtl/Published.h"
#include "platform/rtl/Strings.h"
#include "platform/win/Registry.h"
#include "setup/library/cmp_TInstall.h"
#include "setup/library/routines_Strings.h"

namespace setup {

namespace w = plat::win;

namespace {

// A function-local static, so the list exists before any constructor needs it, whatever the order
// of static initialisation; it holds raw pointers it does not own.
std::vector<TCustomInstallRegistry*>& RegistryList() {
  static std::vector<TCustomInstallRegistry*> list;
  return list;
}

constexpr const char* kNoInstall = "There is no TInstall component in your project";

}  // namespace

// Read-only view of the registry components constructed and not yet destroyed.
const std::vector<TCustomInstallRegistry*>& InstallRegistries() {
  return RegistryList();
}

// --- TRegistryEntry ---------------------------------------------------------------------

TRegistryEntry::TRegistryEntry(plat::TCollection* Collection) : plat::TCollectionItem(Collection) {}

// Null when the entry has no collection or the collection's owner is not a TCustomInstallRegistry.
TCustomInstallRegistry* TRegistryEntry::Registry() const {
  return Collection() != nullptr ? dynamic_cast<TCustomInstallRegistry*>(Collection()->Owner())
                                 : nullptr;
}

// True only while the owning registry component is being streamed in; an entry without an owner
// counts as not loading.
bool TRegistryEntry::Loading() const {
  return Registry() != nullptr && Registry()->ComponentState().Contains(plat::csLoading);
}

void TRegistryEntry::SetText(const std::string& Value) {
  text_ = Value;
  // While loading, the streamed EntryType decides the type, so reading Text must not override it;
  // at any other time, setting a value also switches the entry to that type.
  if (!Loading()) entryType_ = retText;
}

void TRegistryEntry::SetInteger(int32_t Value) {
  integer_ = Value;
  if (!Loading()) entryType_ = retInteger;
}

void TRegistryEntry::SetBoolean(bool Value) {
  boolean_ = Value;
  if (!Loading()) entryType_ = retBoolean;
}

void TRegistryEntry::SetPathSpecifier(TCustomPathSpecifier* Value) {
  if (Value != nullptr) {
    // Outside loading, choosing a path specifier checks it against the registry and resets Text to
    // the lone placeholder, so the value written is just the specifier's expansion.
    if (!Loading()) {
      Value->ValidateObject(Registry());
      text_ = "%p";
      entryType_ = retText;
    }
    // Asks to be told when the specifier goes away, so that ComponentRemoved can clear the pointer
    // this entry keeps.
    if (Registry() != nullptr) Value->FreeNotification(Registry());
  }
  pathSpecifier_ = Value;
}

const plat::TPropList& TRegistryEntry::PublishedProperties() const {
  static const plat::TPropList list =
      plat::TPublished<TRegistryEntry>(plat::TCollectionItem::PublishedProperties())
          .String("Ident", &TRegistryEntry::Ident, &TRegistryEntry::SetIdent)
          .Enumeration("EntryType", &TRegistryEntry::EntryType, &TRegistryEntry::SetEntryType,
                       {"retText", "retInteger", "retBoolean"}, retText)
          .String("Text", &TRegistryEntry::Text, &TRegistryEntry::SetText)
          .Component("PathSpecifier", &TRegistryEntry::PathSpecifier,
                     &TRegistryEntry::SetPathSpecifier)
          .Integer("Integer", &TRegistryEntry::Integer, &TRegistryEntry::SetInteger, 0)
          .Boolean("Boolean", &TRegistryEntry::Boolean, &TRegistryEntry::SetBoolean, false);
  return list;
}

// Without a path specifier the text is returned untouched, "%" included. With one, "%p" or "%P"
// becomes the expansion, and "%" followed by any other character yields that character: "%p\bin%%"
// with an expansion of "C:\App" gives "C:\App\bin%".
std::string TRegistryEntry::ValueText() const {
  if (pathSpecifier_ == nullptr) return text_;
  std::string out;
  for (size_t i = 0; i < text_.size(); ++i) {
    if (text_[i] != '%') {
      out += text_[i];
      continue;
    }
    if (i + 1 == text_.size()) break;  // a final lone "%" is dropped
    const char next = text_[++i];
    if (next == 'p' || next == 'P') {
      out += pathSpecifier_->Expand(Registry());
    } else {
      out += next;
    }
  }
  return out;
}

// --- TRegistryEntries --------------------------------------------------------------------

TRegistryEntries::TRegistryEntries(TCustomInstallRegistry* Owner)
    : plat::TCollection(plat::CollectionItemClass<TRegistryEntry>(), Owner) {
  // Entries find their registry through the collection's owner, so the collection refuses to exist
  // without one.
  if (Owner == nullptr) {
    throw IERegistryEntries("Cannot create a TRegistryEntries component with a Nil Owner");
  }
}

// --- TCustomInstallRegistry ---------------------------------------------------------------

TCustomInstallRegistry::TCustomInstallRegistry(plat::TComponent* AOwner)
    : TInstallObject(AOwner), entries_(std::make_unique<TRegistryEntries>(this)) {
  // Joins the list read by InstallRegistries; the destructor takes it out again so the list does
  // not keep a destroyed component.
  RegistryList().push_back(this);
}

TCustomInstallRegistry::~TCustomInstallRegistry() {
  auto& list = RegistryList();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  entries_.reset();
}

// Clears each entry's link to the removed component. If the removed component is the current
// install, the key falls back to the literal form, since FullKey needs that install for the other
// specifier types.
void TCustomInstallRegistry::ComponentRemoved(plat::TComponent* AComponent) {
  TInstallObject::ComponentRemoved(AComponent);
  for (int32_t i = 0; i < entries_->Count(); ++i) {
    TRegistryEntry* e = entries_->Items(i);
    if (e->pathSpecifier_ == AComponent) e->pathSpecifier_ = nullptr;
  }
  if (AComponent == CurrentInstall() && keySpecifierType_ != ksAbsolute) {
    keySpecifierType_ = ksAbsolute;
  }
}

const plat::TPropList& TCustomInstallRegistry::PublishedProperties() const {
  static const plat::TPropList list =
      plat::TPublished<TCustomInstallRegistry>(TInstallObject::PublishedProperties())
          .String("Key", &TCustomInstallRegistry::Key, &TCustomInstallRegistry::SetKey,
                  "\\SOFTWARE\\MyStuff")
          .Enumeration("KeySpecifierType", &TCustomInstallRegistry::KeySpecifierType,
                       &TCustomInstallRegistry::SetKeySpecifierType,
                       {"ksAbsolute", "ksCompanyName", "ksProductName", "ksVersion"}, ksAbsolute)
          .Enumeration("RootKey", &TCustomInstallRegistry::RootKey,
                       &TCustomInstallRegistry::SetRootKey,
                       {"hkClassesRoot", "hkCurrentConfig", "hkCurrentUser", "hkDynData",
                        "hkLocalMachine", "hkUsers"},
                       hkLocalMachine)
          .Collection("Entries", &TCustomInstallRegistry::Entries)
          .Event("OnBeforeWriteEntry", &TCustomInstallRegistry::OnBeforeWriteEntry,
                 &TCustomInstallRegistry::EventBindings);
  return list;
}

// A non-literal key type needs a current install, except while loading, and forces the root to
// hkLocalMachine; ksAbsolute leaves the root as it is.
void TCustomInstallRegistry::SetKeySpecifierType(TKeySpecifier Value) {
  if (Value != ksAbsolute) {
    if (CurrentInstall() == nullptr && !ComponentState().Contains(plat::csLoading)) {
      throw IEInstallRegistry(kNoInstall);
    }
    rootKey_ = hkLocalMachine;
  }
  keySpecifierType_ = Value;
}

// ksAbsolute uses Key minus a trailing backslash. Otherwise the key is built from the install: for
// company "A", product "B" and version "3", ksCompanyName gives "\SOFTWARE\A", ksProductName gives
// "\SOFTWARE\A\B" and ksVersion gives "\SOFTWARE\A\B\3"; the >= test lets ksVersion include the
// product too.
std::string TCustomInstallRegistry::FullKey() const {
  if (keySpecifierType_ == ksAbsolute) return RemoveTrailingBackslash(key_);
  TCustomInstall* install = CurrentInstall();
  if (install == nullptr) throw IEInstallRegistry(kNoInstall);
  const TInstallInformation& i = install->Information();
  std::string key = "\\SOFTWARE\\" + i.CompanyName();
  if (keySpecifierType_ >= ksProductName) key += "\\" + i.ProductName();
  if (keySpecifierType_ == ksVersion) key += "\\" + i.Version();
  return key;
}

int32_t TCustomInstallRegistry::InstallMessage(TInstallContainer* Sender, int32_t Code,
                                               plat::TObject* Param) {
  // The install-yourself request is handled here and not passed on; every other code goes to the
  // base class.
  if (Code == msg::kInstallYourself) {
    Install();
    return 0;
  }
  return TInstallObject::InstallMessage(Sender, Code, Param);
}

void TCustomInstallRegistry::ProcessHelpers() {
  // Computed once before the loop, so a missing install throws before any value is written.
  const std::string key = FullKey();
  for (int32_t i = 0; i < entries_->Count(); ++i) {
    TRegistryEntry* entry = entries_->Items(i);
    bool write = true;
    // A handler may set write to false to skip this entry alone.
    if (OnBeforeWriteEntry) OnBeforeWriteEntry(this, entry, write);
    if (!write) continue;
    w::TRegistry reg;
    reg.SetRootKey(RootKeyHandle(rootKey_));
    // Opens the key afresh for each entry and creates it when absent; a failure throws an
    // exception naming the component and the key, and the remaining entries are not written.
    if (!reg.OpenKey(key, true)) {
      throw IEInstallRegistry(
          plat::Format("%s cannot create the key %s in the registry", {Name(), key}));
    }
    switch (entry->EntryType()) {
      case retText:
        reg.WriteString(entry->Ident(), entry->ValueText());
        break;
      case retInteger:
        reg.WriteInteger(entry->Ident(), entry->Integer());
        break;
      case retBoolean:
        reg.WriteBool(entry->Ident(), entry->Boolean());
        break;
    }
  }
  // The base class runs only after all entries are written.
  TInstallObject::ProcessHelpers();
}

// Keeps a counter under Key + "RegistryKeys" (Key is joined with no separator) and adds one record
// per call. With no counter yet, "0" gives n = 1, and the record goes to
// ...RegistryKeys\RegistryKey1. It holds the full key, the root as a number, and each entry's
// Ident and expanded text under an Entries subkey; the next call writes RegistryKey2.
void TCustomInstallRegistry::WriteUninstallInfo(const std::string& Key) {
  const std::string list = Key + "RegistryKeys";
  const int32_t n = plat::StrToIntDef(ReadRegString(hkLocalMachine, list, "Entries", "0"), 0) + 1;
  WriteRegString(hkLocalMachine, list, "Entries", std::to_string(n));
  const std::string record = list + "\\RegistryKey" + std::to_string(n);
  WriteRegString(hkLocalMachine, record, "Key", FullKey());
  WriteRegInteger(hkLocalMachine, record, "Root", static_cast<int32_t>(rootKey_));
  for (int32_t i = 0; i < entries_->Count(); ++i) {
    TRegistryEntry* entry = entries_->Items(i);
    WriteRegString(hkLocalMachine, record + "\\Entries\\", entry->Ident(), entry->ValueText());
  }
}

}  // namespace setup
