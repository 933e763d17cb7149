/*
 * Translates UI text between languages using per-language tables, each kept as a string list and
 * parsed into entries. A table line is either "GLID;Text" or a memo block that opens with "#GLID",
 * holds lines and ends with a lone "#"; lines starting with '*' are skipped. TranslateString looks
 * text up in the source table to get its GLID, then returns the entry with that GLID in the target
 * table. TranslateComponent applies this across a component tree, and ApplyFont sets each
 * control's font for the target language. The target tlUser is resolved from the locale
 * environment, and the free routines forward to the first translator constructed.
 */
#include "setup/library/cmp_TTranslator.h"

#include "platform/rtl/ComponentText.h"

#include <cstdlib>

#include "platform/forms/Forms.h"
#include "platform/forms/StdCtrls.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Published.h"
#include "platform/rtl/Strings.h"
#include "platform/win/WinSystem.h"
#include "setup/library/cmp_TTranslateControls.h"

namespace setup {

namespace {

using plat::Exception;

// The global translator: the first one made, while it lives.
TTranslator*& Global() {
  // A function-local static gives one shared slot, and returning a reference lets the constructor
  // and destructor write to it directly.
  static TTranslator* translator = nullptr;
  return translator;
}

// Ties a language ident to its published property name and to the resource and file names passed
// to TLanguage.
struct LanguageRow {
  TTrevLanguage ident;
  const char* property;
  const char* resource;
  const char* file;
};

// The constructor makes one TLanguage per row and the property list publishes one property per
// row. tlUser has no row, so LanguageByIdent(tlUser) returns nullptr.
const LanguageRow kLanguages[] = {
    {tlChineseSimplified, "lgChineseSimplified", "BM_LANG_SIMPCHINESE",
     "trviChineseSimplified.txt"},
    {tlChineseTraditional, "lgChineseTraditional", "BM_LANG_CHINESE_TRADITIONAL",
     "trviChineseTraditional.txt"},
    {tlCzech, "lgCzech", "BM_LANG_CZECH", "trviCzech.txt"},
    {tlDanish, "lgDanish", "BM_LANG_DANISH", "trviDanish.txt"},
    {tlDutch, "lgDutch", "BM_LANG_DUTCH", "trviDutch.txt"},
    {tlEnglish, "lgEnglish", "BM_LANG_ENGLISH", "trviEnglish.txt"},
    {tlFrench, "lgFrench", "BM_LANG_FRENCH", "trviFrench.txt"},
    {tlGerman, "lgGerman", "BM_LANG_GERMAN", "trviGerman.txt"},
    {tlGreek, "lgGreek", "BM_LANG_GREEK", "trviGreek.txt"},
    {tlHebrew, "lgHebrew", "BM_LANG_HEBREW", "trviHebrew.txt"},
    {tlItalian, "lgItalian", "BM_LANG_ITALIAN", "trviItalian.txt"},
    {tlJapanese, "lgJapanese", "BM_LANG_JAPANESE", "trviJapanese.txt"},
    {tlKorean, "lgKorean", "BM_LANG_KOREAN", "trviKorean.txt"},
    {tlNorwegianBokmal, "lgNorwegianBokmal", "BM_LANG_NORWEGIAN_BOKMAL", "trviNorwegianBokmal.txt"},
    {tlNorwegianNynorsk, "lgNorwegianNynorsk", "BM_LANG_NORWEGIAN_NYNORSK",
     "trviNorwegianNynorsk.txt"},
    {tlPolish, "lgPolish", "BM_LANG_POLISH", "trviPolish.txt"},
    {tlPortugese, "lgPortugese", "BM_LANG_PORTUGESE", "trviPortugese.txt"},
    {tlRussian, "lgRussian", "BM_LANG_RUSSIAN", "trviRussian.txt"},
    {tlSpanish, "lgSpanish", "BM_LANG_SPANISH", "trviSpanish.txt"},
    {tlSwedish, "lgSwedish", "BM_LANG_SWEDISH", "trviSwedish.txt"},
    {tlVietnamese, "lgVietnamese", "BM_LANG_VIETNAMESE", "trviVietnamese.txt"},
};

// Value names for the TranslateIntoLanguage enumeration property; unlike kLanguages, this list
// includes tlUser, which is the property's default.
const std::vector<std::string>& LanguageNames() {
  static const std::vector<std::string> names = {"tlChineseSimplified",
                                                 "tlChineseTraditional",
                                                 "tlCzech",
                                                 "tlDanish",
                                                 "tlDutch",
                                                 "tlEnglish",
                                                 "tlFrench",
                                                 "tlGerman",
                                                 "tlGreek",
                                                 "tlHebrew",
                                                 "tlItalian",
                                                 "tlJapanese",
                                                 "tlKorean",
                                                 "tlNorwegianBokmal",
                                                 "tlNorwegianNynorsk",
                                                 "tlPolish",
                                                 "tlPortugese",
                                                 "tlRussian",
                                                 "tlSpanish",
                                                 "tlSwedish",
                                                 "tlUser",
                                                 "tlVietnamese"};
  return names;
}

// For example, index 3 with line "abc" gives "The 3'th string (abc) does not have the proper
// format of GLID;Text". The index is zero-based.
[[noreturn]] void BadLine(int32_t index, const std::string& line, const char* format) {
  throw Exception(plat::Format(
      "The %d'th string (%s) does not have the proper format of " + std::string(format),
      {index, line}));
}

// The empty check runs first, so an empty field reports "GLID;Text". For example, "12" gives 12,
// while "x" throws with "GLID;Text or .GLID;".
int32_t ParseGLID(const std::string& field, int32_t index, const std::string& line) {
  if (field.empty()) BadLine(index, line, "GLID;Text");
  int32_t glid = 0;
  if (!plat::TryStrToInt(field, glid)) BadLine(index, line, "GLID;Text or .GLID;");
  return glid;
}

// Hides a control for the time it is translated (forms and images stay as
// they are), switches a label's AutoSize off, and puts both back however the
// translation ends.
class TranslationScope {
 public:
  // Forms, images and non-controls leave control_ null, which makes the destructor do nothing.
  explicit TranslationScope(plat::TComponent* component) {
    control_ = dynamic_cast<plat::TControl*>(component);
    if (control_ == nullptr || dynamic_cast<plat::TCustomForm*>(control_) != nullptr ||
        dynamic_cast<plat::TImage*>(control_) != nullptr) {
      control_ = nullptr;
      return;
    }
    // The real prior visibility is saved before hiding, so an already hidden control stays hidden
    // afterwards.
    wasVisible_ = control_->Visible();
    control_->SetVisible(false);
    label_ = dynamic_cast<plat::TLabel*>(control_);
    if (label_ != nullptr) {
      wasAutoSize_ = label_->AutoSize();
      label_->SetAutoSize(false);
    }
  }
  TranslationScope(const TranslationScope&) = delete;
  TranslationScope& operator=(const TranslationScope&) = delete;
  // AutoSize is restored first, then visibility; windowed controls then realign so their layout
  // reflects the new text.
  ~TranslationScope() {
    if (control_ == nullptr) return;
    if (label_ != nullptr) label_->SetAutoSize(wasAutoSize_);
    control_->SetVisible(wasVisible_);
    if (auto* windowed = dynamic_cast<plat::TWinControl*>(control_)) windowed->Realign();
  }

 private:
  plat::TControl* control_ = nullptr;
  plat::TLabel* label_ = nullptr;
  bool wasVisible_ = true;
  bool wasAutoSize_ = false;
};

// Sets TranslateIntoLanguage for a call and puts it back afterwards.
class IntoScope {
 public:
  // saved_ is read before the new value is set, so nested scopes unwind back to each caller's
  // value. OnChange fires both on entry and on exit.
  IntoScope(TTranslator& translator, TTrevLanguage into)
      : translator_(translator), saved_(translator.TranslateIntoLanguage()) {
    translator_.SetTranslateIntoLanguage(into);
  }
  IntoScope(const IntoScope&) = delete;
  IntoScope& operator=(const IntoScope&) = delete;
  ~IntoScope() {
    try {
      translator_.SetTranslateIntoLanguage(saved_);
    } catch (...) {
      // A change handler failing here must not replace the call's own outcome.
    }
  }

 private:
  // Held by reference, so a scope must not outlive its translator.
  TTranslator& translator_;
  TTrevLanguage saved_;
};

}  // namespace

// ---------------------------------------------------------------- elements

TLanguageString::TLanguageString(int32_t GLID, TLanguage* Language, int32_t LineIndex,
                                 const std::string& Text)
    : TLanguageElement(GLID, Language, LineIndex), Text(Text) {
  // At most 255 bytes, never half a character.
  if (this->Text.size() <= 255) return;
  // If byte 255 is a UTF-8 continuation byte (10xxxxxx), step back to the lead byte and cut before
  // it. For example, with a 3-byte character at 254..256, Text[255] is a continuation byte, end
  // becomes 254, and the whole character is dropped.
  size_t end = 255;
  while (end > 0 && (static_cast<unsigned char>(this->Text[end]) & 0xC0) == 0x80) --end;
  this->Text.resize(end);
}

// ---------------------------------------------------------------- TLangFormatStrings

void TLangFormatStrings::Reparse() {
  // Every edit reparses the whole table, except while autoParse_ is off or UpdateCount is nonzero.
  // In the second case SetUpdateState(false) does the deferred parse.
  if (language_.autoParse_ && UpdateCount() == 0) language_.Parse();
}

// Keeps autoParse_ off while a bulk base load runs, so any AddObject, InsertObject or Clear it
// makes does not reparse; afterwards it parses once. If the load throws, the flag is restored and
// nothing is parsed.
template <class F>
void TLangFormatStrings::LoadOnce(F&& load) {
  // If auto-parse is already off, just load and let whoever turned it off decide about parsing.
  if (!language_.autoParse_) {
    load();
    return;
  }
  language_.autoParse_ = false;
  try {
    load();
  } catch (...) {
    language_.autoParse_ = true;
    throw;
  }
  language_.autoParse_ = true;
  language_.Parse();
}

int32_t TLangFormatStrings::AddObject(const std::string& S, plat::TObject* AObject) {
  const int32_t index = TStringList::AddObject(S, AObject);
  Reparse();
  return index;
}

void TLangFormatStrings::InsertObject(int32_t Index, const std::string& S, plat::TObject* AObject) {
  TStringList::InsertObject(Index, S, AObject);
  Reparse();
}

void TLangFormatStrings::Clear() {
  TStringList::Clear();
  Reparse();
}

void TLangFormatStrings::Move(int32_t CurIndex, int32_t NewIndex) {
  TStringList::Move(CurIndex, NewIndex);
  Reparse();
}

// Delete does not reparse. Instead, string entries on lines after the removed one move down one
// index so LineIndex still matches their line.
void TLangFormatStrings::Delete(int32_t Index) {
  TStringList::Delete(Index);
  for (auto& string : language_.strings_) {
    if (string->LineIndex > Index) --string->LineIndex;
  }
}

void TLangFormatStrings::LoadFromStream(plat::TStream& Stream) {
  LoadOnce([&] { TStringList::LoadFromStream(Stream); });
}

// Goes through LoadOnce, so assigning a whole list parses once rather than per line.
void TLangFormatStrings::Assign(const plat::TPersistent* Source) {
  LoadOnce([&] { TStringList::Assign(Source); });
}

void TLangFormatStrings::LoadFromFile(const std::string& FileName) {
  LoadOnce([&] { TStringList::LoadFromFile(FileName); });
}

// Ending an update runs the reparse that Reparse skipped during it.
void TLangFormatStrings::SetUpdateState(bool Updating) {
  TStringList::SetUpdateState(Updating);
  if (!Updating) Reparse();
}

// ---------------------------------------------------------------- TLanguage

TLanguage::TLanguage(TTranslator* Translator, std::string ResourceName, std::string FileName,
                     TTrevLanguage Ident)
    : translator_(Translator),
      resourceName_(std::move(ResourceName)),
      fileName_(std::move(FileName)),
      ident_(Ident),
      text_(*this) {}

// Turning auto-parse off means no change to text_ during teardown can start a Parse of a language
// being destroyed.
TLanguage::~TLanguage() {
  autoParse_ = false;
}

// Built once and shared. Strings exposes text_ itself, so streamed or edited strings go through
// TLangFormatStrings and get parsed.
const plat::TPropList& TLanguage::PublishedProperties() const {
  static const plat::TPropList list =
      plat::TPublished<TLanguage>()
          .Persistent("Font", [](TLanguage& l) -> plat::TFont& { return l.Font(); })
          .Boolean("FontOverride", &TLanguage::FontOverride, &TLanguage::SetFontOverride, false)
          .Strings("Strings", [](TLanguage& l) -> plat::TStrings& { return l.Text(); });
  return list;
}

// Copying text_ through its Assign goes through LoadOnce, so this language's entries are rebuilt
// by one parse.
void TLanguage::Assign(const plat::TPersistent* Source) {
  if (const auto* other = dynamic_cast<const TLanguage*>(Source)) {
    font_.Assign(&other->font_);
    fontOverride_ = other->fontOverride_;
    text_.Assign(&other->text_);
    return;
  }
  TPersistent::Assign(Source);
}

// Drops only the parsed entries; the raw text_ lines stay.
void TLanguage::Clear() {
  strings_.clear();
  memos_.clear();
}

// Linear search in parse order; with duplicate GLIDs the earliest line wins.
TLanguageString* TLanguage::StringByGLID(int32_t GLID) const {
  for (const auto& s : strings_) {
    if (s->GLID == GLID) return s.get();
  }
  return nullptr;
}

TLanguageMemo* TLanguage::MemoByGLID(int32_t GLID) const {
  for (const auto& m : memos_) {
    if (m->GLID == GLID) return m.get();
  }
  return nullptr;
}

// Matching ignores case through AnsiSameText, and the first match in table order wins.
TLanguageString* TLanguage::FindString(const std::string& Text) const {
  for (const auto& s : strings_) {
    if (plat::AnsiSameText(s->Text, Text)) return s.get();
  }
  return nullptr;
}

// Compares the whole text exactly, including case. Parsed memo lines are trimmed and blank ones
// dropped, so only a memo with no padded or empty lines can match.
TLanguageMemo* TLanguage::FindMemo(const plat::TStrings& Lines) const {
  const std::string text = Lines.Text();
  for (const auto& m : memos_) {
    if (m->Lines.Text() == text) return m.get();
  }
  return nullptr;
}

// Rebuilds strings_ and memos_ from text_. A memo still open at the end of the text is discarded
// when memo goes out of scope.
void TLanguage::Parse() {
  Clear();
  try {
    bool inMemo = false;
    std::unique_ptr<TLanguageMemo> memo;
    for (int32_t i = 0; i < text_.Count(); ++i) {
      // Each line is trimmed, and blank lines are skipped everywhere, including inside memos.
      const std::string line = plat::Trim(text_.Strings(i));
      if (line.empty()) continue;
      // A lone "#" closes the open memo; outside a memo it is an error.
      if (line == "#") {
        if (!inMemo) {
          throw Exception(plat::Format(
              "Found the end of memo marker # at line %d. Was not in a memo however", {i}));
        }
        memos_.push_back(std::move(memo));
        inMemo = false;
        continue;
      }
      // Comment lines are checked before memo content, so '*' lines never become memo text.
      if (line[0] == '*') continue;
      // Inside a memo, lines such as "#5" or "7;x" are taken as memo text, not parsed.
      if (inMemo) {
        memo->Lines.Add(line);
        continue;
      }
      const size_t first = line.find(';');
      // "#12" or "#12;anything" opens memo 12; text after the ';' is ignored.
      if (line[0] == '#') {
        const std::string field =
            line.substr(1, first == std::string::npos ? std::string::npos : first - 1);
        memo = std::make_unique<TLanguageMemo>(ParseGLID(field, i, line), this, i);
        inMemo = true;
        continue;
      }
      // For example, "12;Hello;note" gives GLID 12 and text "Hello", ignoring text after the
      // second ';'. "12; Hi" keeps the leading space, and "12" or "12; " throws.
      const std::string field = line.substr(0, first);
      const int32_t glid = ParseGLID(field, i, line);
      std::string text;
      if (first != std::string::npos) {
        const size_t second = line.find(';', first + 1);
        text = line.substr(first + 1,
                           second == std::string::npos ? std::string::npos : second - first - 1);
      }
      if (plat::Trim(text).empty()) BadLine(i, line, "GLID;Text");
      strings_.push_back(std::make_unique<TLanguageString>(glid, this, i, text));
    }
  } catch (...) {
    // Clears so no partial table is left, then rethrows to whatever edit triggered the parse.
    Clear();
    throw;
  }
}

// ---------------------------------------------------------------- TTranslator

TTranslator::TTranslator(plat::TComponent* AOwner) : TComponent(AOwner) {
  // Languages are stored in kLanguages order. into_ starts as tlUser, so the target follows the
  // locale until it is set.
  for (const LanguageRow& row : kLanguages) {
    languages_.push_back(std::make_unique<TLanguage>(this, row.resource, row.file, row.ident));
  }
  into_ = tlUser;
  // Only the first translator becomes global; later ones leave the slot alone.
  if (Global() == nullptr) Global() = this;
}

TTranslator::~TTranslator() {
  // Only the global one clears the slot. No other live translator takes its place.
  if (Global() == this) Global() = nullptr;
}

const plat::TPropList& TTranslator::PublishedProperties() const {
  // Built on the first call and shared by every instance. Each getter captures only the ident, so
  // it works for whichever translator it is given.
  static const plat::TPropList list = [this] {
    plat::TPublished<TTranslator> published(TComponent::PublishedProperties());
    for (const LanguageRow& row : kLanguages) {
      const TTrevLanguage ident = row.ident;
      published.Persistent(row.property,
                           [ident](TTranslator& t) -> TLanguage& { return t.Owned(ident); });
    }
    published.Enumeration("TranslateIntoLanguage", &TTranslator::TranslateIntoLanguage,
                          &TTranslator::SetTranslateIntoLanguage, LanguageNames(), tlUser);
    return plat::TPropList(published);
  }();
  return list;
}

TLanguage* TTranslator::LanguageByIdent(TTrevLanguage Ident) const {
  for (const auto& language : languages_) {
    if (language->LanguageIdent() == Ident) return language.get();
  }
  return nullptr;
}

TLanguage* TTranslator::UserLanguage() const {
  // Any failure while reading the locale becomes nullptr.
  try {
    return LanguageByIdent(LanguageOfLangID(UserDefaultLangID()));
  } catch (...) {
    // Not knowing the user's language means translating nothing.
    return nullptr;
  }
}

TLanguage* TTranslator::TargetLanguage() const {
  // tlUser is looked up again on every call, so locale changes take effect.
  return into_ == tlUser ? UserLanguage() : LanguageByIdent(into_);
}

TLanguage* TTranslator::SourceLanguage(TTrevLanguage Source) const {
  return Source == tlUser ? UserLanguage() : LanguageByIdent(Source);
}

void TTranslator::SetTranslateIntoLanguage(TTrevLanguage Value) {
  // Fires OnChange on every call, even when the value is unchanged.
  into_ = Value;
  if (OnChange) OnChange(this);
}

// Two lookups: text to GLID in the source table, then GLID to text in the target. For example,
// English "5;Cancel" and German "5;Abbrechen" turn "cancel" into "Abbrechen". Any miss returns
// Text unchanged.
std::string TTranslator::TranslateString(TTrevLanguage Source, const std::string& Text) const {
  const TLanguage* source = SourceLanguage(Source);
  const TLanguageString* found = source == nullptr ? nullptr : source->FindString(Text);
  if (found == nullptr) return Text;
  const TLanguage* target = TargetLanguage();
  const TLanguageString* translated =
      target == nullptr ? nullptr : target->StringByGLID(found->GLID);
  return translated == nullptr ? Text : translated->Text;
}

std::string TTranslator::TranslateGLID(int32_t GLID, const std::string& Default) const {
  const TLanguage* target = TargetLanguage();
  const TLanguageString* found = target == nullptr ? nullptr : target->StringByGLID(GLID);
  // A missing target, or no entry with that GLID, gives Default.
  return found == nullptr ? Default : found->Text;
}

void TTranslator::TranslateMemo(TTrevLanguage Source, const plat::TStrings& Lines,
                                plat::TStrings& Result) const {
  // Result starts as a copy, so any failed lookup leaves the lines unchanged.
  Result.Assign(&Lines);
  const TLanguage* source = SourceLanguage(Source);
  const TLanguageMemo* found = source == nullptr ? nullptr : source->FindMemo(Lines);
  if (found == nullptr) return;
  const TLanguage* target = TargetLanguage();
  const TLanguageMemo* translated = target == nullptr ? nullptr : target->MemoByGLID(found->GLID);
  if (translated != nullptr) Result.Assign(&translated->Lines);
}

TTrevLanguage TTranslator::TranslateComponent(TTrevLanguage Source, plat::TComponent* Component) {
  if (Component != nullptr) TranslateOne(Source, Component);
  const TLanguage* target = TargetLanguage();
  // Returns the language the component should now be in: into_ (possibly tlUser) when the target
  // has text, otherwise Source. The caller can pass this back as Source next time.
  return target == nullptr || target->Text().Count() == 0 ? Source : into_;
}

// Component must not be null. The scope hides the control and restores it when this call returns,
// including on exceptions.
void TTranslator::TranslateOne(TTrevLanguage Source, plat::TComponent* Component) {
  TranslationScope scope(Component);
  auto* label = dynamic_cast<TTranslateLabel*>(Component);
  auto* button = dynamic_cast<TTranslateBitBtn*>(Component);
  // Labels and bit buttons with a positive GLID use it directly, with the current caption as
  // fallback; otherwise they are translated by text like any other component.
  if (label != nullptr && label->GLID() > 0) {
    label->SetCaption(TranslateGLID(label->GLID(), label->Caption()));
  } else if (button != nullptr && button->GLID() > 0) {
    button->SetCaption(TranslateGLID(button->GLID(), button->Caption()));
  } else {
    for (const plat::TPropInfo& info : Component->PublishedProperties()) {
      // Every published string property except Name is looked up by its text; blank values are
      // skipped.
      if (info.Kind != plat::pkString || plat::SameText(info.Name, "NAME")) continue;
      const std::string value = std::get<std::string>(info.Get(*Component));
      if (plat::Trim(value).empty()) continue;
      info.Set(*Component, plat::TPropValue(TranslateString(Source, value)));
    }
    if (auto* memo = dynamic_cast<plat::TMemo*>(Component)) {
      plat::TStringList result;
      TranslateMemo(Source, memo->Lines(), result);
      memo->Lines().Assign(&result);
    }
    // List box, combo box and radio group items are each translated by text in place.
    if (dynamic_cast<plat::TListBox*>(Component) != nullptr ||
        dynamic_cast<plat::TComboBox*>(Component) != nullptr ||
        dynamic_cast<plat::TRadioGroup*>(Component) != nullptr) {
      plat::TStringList& items = static_cast<plat::TCustomListControl*>(Component)->Items();
      for (int32_t i = 0; i < items.Count(); ++i)
        items.SetStrings(i, TranslateString(Source, items.Strings(i)));
    }
  }
  // Children are visited even after the GLID branch. Owned forms are skipped, so each form is
  // translated on its own.
  for (int32_t i = 0; i < Component->ComponentCount(); ++i) {
    plat::TComponent* child = Component->Components(i);
    if (dynamic_cast<plat::TCustomForm*>(child) == nullptr) TranslateOne(Source, child);
  }
}

void TTranslator::TranslateComponentInto(TTrevLanguage Source, TTrevLanguage Into,
                                         plat::TComponent* Component) {
  // The previous target comes back even if translation throws.
  IntoScope scope(*this, Into);
  TranslateComponent(Source, Component);
}

void TTranslator::ApplyFont(plat::TControl* Control, bool KeepEmpty) {
  if (Control == nullptr) return;
  TLanguage* language = TargetLanguage();
  // Without KeepEmpty, a missing or empty target falls back to English. With it, an empty but
  // existing target still supplies its font.
  if ((language == nullptr || language->Text().Count() == 0) && !KeepEmpty) {
    language = LanguageByIdent(tlEnglish);
  }
  if (language == nullptr) return;
  ApplyFontTo(*language, Control);
}

void TTranslator::ApplyFontInto(TTrevLanguage Into, plat::TControl* Control, bool KeepEmpty) {
  IntoScope scope(*this, Into);
  ApplyFont(Control, KeepEmpty);
}

// Recurses through Controls of windowed controls, not through owned Components.
void TTranslator::ApplyFontTo(TLanguage& Language, plat::TControl* Control) {
  plat::TFont& font = Control->Font();
  // An override copies the language's whole font. Otherwise only the charset and name are set, and
  // the size is raised to a minimum but never lowered.
  if (Language.FontOverride()) {
    font.Assign(&Language.Font());
  } else {
    uint8_t charset = 0;
    switch (Language.LanguageIdent()) {
      case tlChineseSimplified:
        charset = 134;
        break;
      case tlChineseTraditional:
        charset = 136;
        break;
      case tlCzech:
      case tlPolish:
      case tlPortugese:
        charset = 238;
        break;
      case tlHebrew:
        charset = 177;
        break;
      case tlJapanese:
        charset = 128;
        break;
      case tlKorean:
        charset = 129;
        break;
      case tlRussian:
        charset = 204;
        break;
      case tlVietnamese:
        charset = 163;
        break;
      case tlUser:
        throw Exception("Unrecognized language");
      default:
        // Any ident ordered after tlVietnamese throws; the other languages get charset 0.
        if (Language.LanguageIdent() > tlVietnamese) throw Exception("Unrecognized language");
        charset = 0;
    }
    // Languages without their own case below keep Arial with minimum size 8.
    std::string name = "Arial";
    int32_t minimum = 8;
    switch (Language.LanguageIdent()) {
      case tlChineseSimplified:
      case tlChineseTraditional:
        name = "\xB7\x73\xB2\xD3\xA9\xFA\xC5";
        minimum = 9;
        break;
      case tlGerman:
        name = "MS Sans Serif";
        break;
      case tlGreek:
        name = "SGreek";
        break;
      case tlJapanese:
        name = "\x82\x6C\x82\x72\x20\x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E";
        minimum = 9;
        break;
      case tlKorean:
        name = "\xB9\xD9\xC5\xC1";
        minimum = 9;
        break;
      case tlUser:
        throw Exception("Unrecognized language");
      default:
        // Hebrew gets the common font rather than an error for every form.
        break;
    }
    font.SetCharset(charset);
    font.SetName(name);
    if (font.Size() < minimum) font.SetSize(minimum);
  }
  if (auto* windowed = dynamic_cast<plat::TWinControl*>(Control)) {
    for (int32_t i = 0; i < windowed->ControlCount(); ++i)
      ApplyFontTo(Language, windowed->Controls(i));
  }
}

// ---------------------------------------------------------------- languages

TTrevLanguage LanguageOfLangID(uint16_t LangID) {
  // The low 10 bits select the language and the upper bits the variant. For example, 1028 gives
  // 1028 & 0x3FF = 4 and 1028 >> 10 = 1, which is tlChineseTraditional.
  const int primary = LangID & 0x3FF;
  const int sub = LangID >> 10;
  switch (primary) {
    case 4:
      return sub == 1 ? tlChineseTraditional : tlChineseSimplified;
    case 5:
      return tlCzech;
    case 6:
      return tlDanish;
    case 7:
      return tlGerman;
    case 8:
      return tlGreek;
    case 10:
      return tlSpanish;
    case 12:
      return tlFrench;
    case 13:
      return tlHebrew;
    case 16:
      return tlItalian;
    case 17:
      return tlJapanese;
    case 18:
      return tlKorean;
    case 19:
      return tlDutch;
    case 20:
      return sub == 1 ? tlNorwegianBokmal : tlNorwegianNynorsk;
    case 21:
      return tlPolish;
    case 22:
      return tlPortugese;
    case 25:
      return tlRussian;
    case 29:
      return tlSwedish;
    case 42:
      return tlVietnamese;
    // Unlisted values fall back to English, including the value 9 that UserDefaultLangID gives
    // "en".
    default:
      return tlEnglish;
  }
}

// Reads the first non-empty variable among LC_ALL, LC_MESSAGES and LANG. For example,
// "pt_BR.UTF-8" gives language "pt" and territory "BR".
uint16_t UserDefaultLangID() {
  std::string locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != 0) {
      locale = value;
      break;
    }
  }
  // "ll_TT.codeset@modifier"
  const std::string language = plat::LowerCase(locale.substr(0, locale.find_first_of("_.@")));
  // Territory runs from after '_' to the first '.' or '@', or to the end of the string; substr
  // clamps the npos-based length.
  const size_t underscore = locale.find('_');
  const std::string territory =
      underscore == std::string::npos
          ? std::string()
          : plat::UpperCase(locale.substr(underscore + 1,
                                          locale.find_first_of(".@", underscore) - underscore - 1));
  // No locale, "C" or "POSIX" defers to the platform's own language ID.
  if (language.empty() || language == "c" || language == "posix") {
    return plat::win::GetUserDefaultLangID();
  }
  struct Row {
    const char* code;
    int primary;
  };
  static const Row kRows[] = {
      {"zh", 4},  {"cs", 5},  {"da", 6},  {"de", 7},  {"el", 8},  {"en", 9},  {"es", 10},
      {"fr", 12}, {"he", 13}, {"it", 16}, {"ja", 17}, {"ko", 18}, {"nl", 19}, {"nb", 20},
      {"no", 20}, {"nn", 20}, {"pl", 21}, {"pt", 22}, {"ru", 25}, {"sv", 29}, {"vi", 42}};
  // Unknown codes keep 9, which LanguageOfLangID maps to English. "nb" and "no" keep sub 1, giving
  // Bokmal.
  int primary = 9;
  for (const Row& row : kRows) {
    if (language == row.code) primary = row.primary;
  }
  int sub = 1;
  // For example, "zh_TW" gives 4 | (1 << 10) = 1028, which is Traditional Chinese; other Chinese
  // territories give sub 2, which is Simplified.
  if (language == "zh") sub = territory == "TW" || territory == "HK" || territory == "MO" ? 1 : 2;
  if (language == "nn") sub = 2;
  // LanguageOfLangID ignores the variant for primary 22, so this choice does not change the
  // result.
  if (language == "pt") sub = territory == "PT" ? 2 : 1;
  return static_cast<uint16_t>(primary | (sub << 10));
}

// ---------------------------------------------------------------- global routines

TTranslator* GlobalTranslator() {
  // Null when no translator exists, or after the global one is destroyed.
  return Global();
}

std::string TranslateText(const std::string& Text) {
  TTranslator* translator = Global();
  // The source language is always English here. With no translator the text passes through
  // unchanged.
  return translator == nullptr ? Text : translator->TranslateString(tlEnglish, Text);
}

TTrevLanguage TranslateComponentGlobal(TTrevLanguage Source, plat::TComponent* Component) {
  TTranslator* translator = Global();
  // With no translator the component is left alone and Source is returned.
  return translator == nullptr ? Source : translator->TranslateComponent(Source, Component);
}

void TranslateComponentIntoGlobal(TTrevLanguage Source, TTrevLanguage Into,
                                  plat::TComponent* Component) {
  if (TTranslator* translator = Global())
    translator->TranslateComponentInto(Source, Into, Component);
}

void ApplyFontGlobal(plat::TControl* Control, bool KeepEmpty) {
  // Does nothing if no translator exists.
  if (TTranslator* translator = Global()) translator->ApplyFont(Control, KeepEmpty);
}

void ApplyFontIntoGlobal(TTrevLanguage Into, plat::TControl* Control, bool KeepEmpty) {
  if (TTranslator* translator = Global()) translator->ApplyFontInto(Into, Control, KeepEmpty);
}

void RegisterTranslator() {
  // Registers the class with the platform under the name "TTranslator".
  plat::RegisterClass<TTranslator>("TTranslator");
}

}  // namespace setup
