/*
 * Exercises TTranslator and its TLanguage entries. Each test fills a language's Text list, which
 * parses into GLID-numbered strings and memos. It then looks up translations by source text, by
 * number, for a whole component tree, or for fonts. TranslatorTest creates one translator per test
 * with English and Portuguese text and frees it, and then the application, in TearDown. The tests
 * show that the global translator is the first one created, so it goes away with each test's
 * translator. LocaleScope changes the locale variables that the user-language lookup reads and
 * restores them when it leaves scope.
 */
#include "setup/library/cmp_TTranslator.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/forms/Forms.h"
#include "platform/rtl/ComponentText.h"
#include "platform/win/WinSystem.h"
#include "platform/win/WinTestRoot.h"
#include "setup/library/cmp_TTranslateControls.h"
#include "setup/library/exceptions_Quillane.h"
#include "support/TestDir.h"

namespace setup {
namespace {

// Sets the locale variables for a test and puts them back.
class LocaleScope {
 public:
  // Each variable is saved and then unset, so only LANG, when given, describes the locale, and
  // nothing left in LC_ALL or LC_MESSAGES from the environment can affect the test.
  explicit LocaleScope(const char* lang) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* value = getenv(name);
      // A variable that was not set is stored as the one-byte marker "\x01", which the destructor
      // turns back into an unset variable instead of setting it.
      saved_.emplace_back(name, value == nullptr ? std::string("\x01") : std::string(value));
      unsetenv(name);
    }
    if (lang != nullptr) setenv("LANG", lang, 1);
  }
  // Each saved variable either gets its old value back or is removed again.
  ~LocaleScope() {
    for (const auto& [name, value] : saved_) {
      if (value == "\x01") {
        unsetenv(name.c_str());
      } else {
        setenv(name.c_str(), value.c_str(), 1);
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

// Assigning the whole list at once makes the language parse it, so a malformed line raises here,
// as the malformed-text test relies on.
void SetText(TLanguage& language, const std::vector<std::string>& lines) {
  plat::TStringList text;
  for (const auto& line : lines) text.Add(line);
  language.Text().Assign(&text);
}

class TranslatorTest : public wintest::WinRootTest {
 protected:
  void SetUp() override {
    WinRootTest::SetUp();
    // The owner is null, so the unique_ptr alone decides when the translator, and with it the
    // global translator, goes away.
    translator_ = std::make_unique<TTranslator>(nullptr);
    // English starts with a '*' comment line, so "7;Cancel" sits at index 1. "#200" opens memo 200
    // and a lone "#" closes it.
    SetText(English(), {"* the source language", "7;Cancel", "100;Next >", "101;Welcome to %s",
                        "#200", "Line one", "Line two", "#"});
    // The Portuguese list has no comment line but has a blank one before the memo, which puts
    // "#200" at index 4. Inside the memo the leading spaces are trimmed and the '*' line is
    // skipped.
    SetText(Portuguese(), {"7;Cancelar", "100;Avançar >", "101;Bem-vindo ao %s", "", "#200",
                           "  Linha um", "* inside a memo", "Linha dois", "#"});
  }
  void TearDown() override {
    translator_.reset();
    plat::FreeApplication();
    WinRootTest::TearDown();
  }
  // Both helpers dereference the result, so they suit only languages that exist; LanguageByIdent
  // returns null for tlUser, as the first test checks.
  TLanguage& English() { return *translator_->LanguageByIdent(tlEnglish); }
  TLanguage& Portuguese() { return *translator_->LanguageByIdent(tlPortugese); }

  std::unique_ptr<TTranslator> translator_;
};

TEST_F(TranslatorTest, LanguageTextParsesIntoStringsAndMemos) {
  TLanguage& pt = Portuguese();
  // Three strings: 7, 100 and 101; memo lines are not counted as strings.
  ASSERT_EQ(pt.StringCount(), 3);
  EXPECT_EQ(pt.StringByGLID(100)->Text, "Avançar >");
  EXPECT_EQ(pt.StringByGLID(100)->LineIndex, 1);
  ASSERT_EQ(pt.MemoCount(), 1);
  TLanguageMemo* memo = pt.MemoByGLID(200);
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(memo->Lines.Text(), "Linha um\nLinha dois\n");  // two lines, trimmed
  // A memo's LineIndex is the index of its "#" line: 0 "7;...", 1 "100;...", 2 "101;...", 3 blank,
  // 4 "#200".
  EXPECT_EQ(memo->LineIndex, 4);
  EXPECT_EQ(translator_->LanguageCount(), 21);
  EXPECT_EQ(pt.FileName(), "trviPortugese.txt");
  EXPECT_EQ(translator_->LanguageByIdent(tlUser), nullptr);

  // A string keeps at most 255 bytes and no half character.
  const std::string longText = std::string(254, 'a') + "\xC3\xA7" + "tail";
  // 254 ASCII bytes plus a two-byte character make 256. Cutting at 255 would split the character,
  // so it is dropped whole and 254 bytes remain.
  SetText(pt, {"5;" + longText});
  EXPECT_EQ(pt.StringByGLID(5)->Text, std::string(254, 'a'));
}

TEST_F(TranslatorTest, MalformedTextRaisesWithItsLineIndexAndLeavesNothing) {
  struct Case {
    std::vector<std::string> lines;
    std::string message;
  };
  // Each case gives the lines and the exact message. The index in a message counts from 0: "100"
  // at index 2 gives "2'th".
  const std::vector<Case> cases = {
      {{"1;a", "#"}, "Found the end of memo marker # at line 1. Was not in a memo however"},
      {{"1;a", "", "100"}, "The 2'th string (100) does not have the proper format of GLID;Text"},
      {{"100;   ;x"}, "The 0'th string (100;   ;x) does not have the proper format of GLID;Text"},
      {{";Next"}, "The 0'th string (;Next) does not have the proper format of GLID;Text"},
      {{"x1;Next"},
       "The 0'th string (x1;Next) does not have the proper format of GLID;Text or .GLID;"},
      {{"#;memo"}, "The 0'th string (#;memo) does not have the proper format of GLID;Text"},
      {{"#abc"}, "The 0'th string (#abc) does not have the proper format of GLID;Text or .GLID;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // French has no text in SetUp, so after each failed parse the test can check that no strings
    // were kept and that AutoParse is still on for the next assignment.
    TLanguage& language = *translator_->LanguageByIdent(tlFrench);
    try {
      SetText(language, c.lines);
      ADD_FAILURE() << "no error";
    } catch (const plat::Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(language.StringCount(), 0);
    EXPECT_TRUE(language.AutoParse());
  }
}

TEST_F(TranslatorTest, TranslatesByTextIgnoringCaseAndByNumber) {
  // Lookups go from the given source language into the language set here.
  translator_->SetTranslateIntoLanguage(tlPortugese);
  // The text lookup matches "cancel" to "Cancel" ignoring case and returns the Portuguese entry
  // with the same GLID, 7.
  EXPECT_EQ(translator_->TranslateString(tlEnglish, "cancel"), "Cancelar");
  EXPECT_EQ(translator_->TranslateString(tlEnglish, "Next >"), "Avançar >");
  EXPECT_EQ(translator_->TranslateString(tlEnglish, "Unknown"), "Unknown");
  // German has no text, so nothing can be found and the input comes back.
  EXPECT_EQ(translator_->TranslateString(tlGerman, "Cancel"), "Cancel");  // no German text
  EXPECT_EQ(translator_->TranslateGLID(101, "x"), "Bem-vindo ao %s");
  // An unknown GLID returns the default text passed in.
  EXPECT_EQ(translator_->TranslateGLID(999, "x"), "x");
  plat::TStringList lines, result;
  lines.Add("Line one");
  lines.Add("Line two");
  // A memo translates only when all its lines match a memo of the source language. After a third
  // line is added, the result equals the input.
  translator_->TranslateMemo(tlEnglish, lines, result);
  EXPECT_EQ(result.Text(), "Linha um\nLinha dois\n");
  lines.Add("three");
  translator_->TranslateMemo(tlEnglish, lines, result);
  EXPECT_EQ(result.Text(), lines.Text());

  // The global routines and the installer's exceptions use the first translator.
  EXPECT_EQ(GlobalTranslator(), translator_.get());
  // A second translator does not take over the global one.
  TTranslator second(nullptr);
  EXPECT_EQ(GlobalTranslator(), translator_.get());
  EXPECT_EQ(TranslateText("Cancel"), "Cancelar");
  // IException translates its message through the global translator. CreateFmt formats after
  // translating, so the Portuguese pattern receives the argument.
  EXPECT_EQ(IException("Cancel").Message(), "Cancelar");
  EXPECT_EQ(IException::CreateFmt("Welcome to %s", {"Ostra"}).Message(), "Bem-vindo ao Ostra");
  // Destroying the first translator clears the global pointer, and text then passes through
  // untranslated.
  translator_.reset();
  EXPECT_EQ(GlobalTranslator(), nullptr);
  EXPECT_EQ(TranslateText("Cancel"), "Cancel");
  EXPECT_EQ(IException("Cancel").Message(), "Cancel");
}

TEST_F(TranslatorTest, TheUserLanguageComesFromTheLocaleOrTheSystem) {
  {
    // With no SetTranslateIntoLanguage call, the target follows the user's language, taken here
    // from LANG.
    LocaleScope locale("pt_BR.UTF-8");
    EXPECT_EQ(UserDefaultLangID(), 0x0416);
    EXPECT_EQ(translator_->TargetLanguage(), &Portuguese());
    EXPECT_EQ(translator_->TranslateString(tlEnglish, "Cancel"), "Cancelar");
  }
  struct Case {
    const char* lang;
    TTrevLanguage language;
  };
  // Territory and codeset decide between the two Chinese and the two Norwegian languages. A locale
  // with no matching language, here tr_TR, maps to English.
  for (const Case& c : std::vector<Case>{{"zh_TW", tlChineseTraditional},
                                         {"zh_CN.GB2312", tlChineseSimplified},
                                         {"nn_NO", tlNorwegianNynorsk},
                                         {"nb_NO.UTF-8", tlNorwegianBokmal},
                                         {"de_DE@euro", tlGerman},
                                         {"tr_TR", tlEnglish}}) {
    LocaleScope locale(c.lang);
    EXPECT_EQ(LanguageOfLangID(UserDefaultLangID()), c.language) << c.lang;
  }
  // With the locale "C" the language comes from the system value set next.
  LocaleScope locale("C");
  plat::win::SetUserDefaultLangID(0x0407);
  EXPECT_EQ(translator_->UserLanguage()->LanguageIdent(), tlGerman);
  EXPECT_EQ(LanguageOfLangID(0x0404), tlChineseTraditional);
  EXPECT_EQ(LanguageOfLangID(0x0804), tlChineseSimplified);
}

// A label whose caption cannot be set, to fail a translation half way.
class TStubbornLabel : public plat::TLabel {
 public:
  using plat::TLabel::TLabel;
  // Throws only for the Portuguese caption, so the failure happens in the middle of
  // TranslateComponent.
  void SetText(const std::string& Value) override {
    if (Value == "Cancelar") throw plat::EInvalidOperation("refused");
    plat::TLabel::SetText(Value);
  }
};

TEST_F(TranslatorTest, TranslatesAFormAndRestoresVisibilityAndAutoSize) {
  RegisterTranslateControls();
  plat::TForm form(nullptr);
  auto* panel = new plat::TPanel(&form);
  auto* byText = new TTranslateLabel(panel);
  byText->SetCaption("Cancel");
  auto* byNumber = new TTranslateLabel(panel);
  // With a GLID set, the number decides: the caption "Next >" becomes string 101, not string 100.
  byNumber->SetGLID(101);
  byNumber->SetCaption("Next >");
  auto* button = new TTranslateBitBtn(&form);
  // The button has a GLID but no caption and still gets "Avançar >".
  button->SetGLID(100);
  auto* memo = new plat::TMemo(&form);
  memo->Lines().Add("Line one");
  memo->Lines().Add("Line two");
  auto* list = new plat::TListBox(&form);
  list->Items().Add("Next >");
  list->Items().Add("Other");
  // An invisible control is translated too and must stay invisible afterwards. Its Name, which
  // also reads "Cancel", is left alone.
  auto* hidden = new plat::TButton(&form);
  hidden->SetCaption("cancel");
  hidden->SetVisible(false);
  hidden->SetName("Cancel");  // the name is never translated

  translator_->SetTranslateIntoLanguage(tlPortugese);
  // TranslateComponent returns the language it translated into.
  EXPECT_EQ(translator_->TranslateComponent(tlEnglish, &form), tlPortugese);
  EXPECT_EQ(byText->Caption(), "Cancelar");
  EXPECT_EQ(byNumber->Caption(), "Bem-vindo ao %s");
  EXPECT_EQ(button->Caption(), "Avançar >");
  EXPECT_EQ(memo->Lines().Text(), "Linha um\nLinha dois\n");
  EXPECT_EQ(list->Items().Text(), "Avançar >\nOther\n");
  EXPECT_EQ(hidden->Caption(), "Cancelar");
  EXPECT_EQ(hidden->Name(), "Cancel");
  EXPECT_TRUE(byText->Visible() && byText->AutoSize() && panel->Visible());
  EXPECT_FALSE(hidden->Visible());
  // AutoSize is back on, so the label's width is that of the new caption at its font size.
  EXPECT_EQ(byText->Width(), plat::MeasureTextWidth("Cancelar", byText->Font().Size()));

  // Into a language without text: the form stays in its source language.
  EXPECT_EQ(translator_->LanguageByIdent(tlGerman)->Text().Count(), 0);
  // German has no text, so the form is not translated and the target stays Portuguese. A null
  // component in TranslateComponentGlobal also just reports that target.
  translator_->TranslateComponentInto(tlPortugese, tlGerman, &form);
  EXPECT_EQ(translator_->TranslateIntoLanguage(), tlPortugese);
  EXPECT_EQ(TranslateComponentGlobal(tlEnglish, nullptr), tlPortugese);

  // A failing translation still gives the control back visible and sized.
  auto* stubborn = new TStubbornLabel(&form);
  stubborn->SetCaption("Cancel");
  // The exception leaves the call, but Visible and AutoSize are restored first.
  EXPECT_THROW(translator_->TranslateComponent(tlEnglish, stubborn), plat::EInvalidOperation);
  EXPECT_TRUE(stubborn->Visible());
  EXPECT_TRUE(stubborn->AutoSize());
}

TEST_F(TranslatorTest, ApplyFontSetsTheLanguagesFontOnEveryControl) {
  plat::TForm form(nullptr);
  auto* panel = new plat::TPanel(&form);
  auto* label = new plat::TLabel(panel);
  struct Case {
    TTrevLanguage into;
    uint8_t charset;
    std::string name;
    int32_t size;
  };
  const std::vector<Case> cases = {
      {tlPortugese, 238, "Arial", 8},
      {tlJapanese, 128, "\x82\x6C\x82\x72\x20\x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E", 9},
      {tlGerman, 0, "MS Sans Serif", 8},
      {tlRussian, 204, "Arial", 8},
      {tlHebrew, 177, "Arial", 8},
  };
  for (const Case& c : cases) {
    // Each language gets one line of text, because a target with no text uses English's font, as
    // the Danish case below shows.
    SetText(*translator_->LanguageByIdent(c.into), {"1;x"});
    // The size is set to 7 before each case, so the expected size shows that the language's font
    // size was applied.
    label->Font().SetSize(7);
    translator_->ApplyFontInto(c.into, &form, true);
    for (plat::TControl* control :
         {static_cast<plat::TControl*>(&form), static_cast<plat::TControl*>(label)}) {
      // Both the form and the label nested in the panel get the charset and name, so the font
      // reaches nested controls.
      EXPECT_EQ(control->Font().Charset(), c.charset) << c.name;
      EXPECT_EQ(control->Font().Name(), c.name);
    }
    EXPECT_EQ(label->Font().Size(), c.size);
  }
  // A target without text falls back to English unless it is kept.
  label->Font().SetName("Courier");
  // Danish has no text, so the English font is used: Arial with charset 0, replacing Courier.
  translator_->ApplyFontInto(tlDanish, label, true);
  EXPECT_EQ(label->Font().Name(), "Arial");
  EXPECT_EQ(label->Font().Charset(), 0);
  // An override font is taken whole.
  TLanguage& pt = Portuguese();
  // With FontOverride on, the language's own font, name and size together, replaces the control's.
  pt.SetFontOverride(true);
  pt.Font().SetName("Tahoma");
  pt.Font().SetSize(11);
  translator_->ApplyFontInto(tlPortugese, label, false);
  EXPECT_EQ(label->Font().Name(), "Tahoma");
  EXPECT_EQ(label->Font().Size(), 11);
}

TEST_F(TranslatorTest, TheTextListReparsesAsItChanges) {
  TLanguage& en = English();
  // Adding a line reparses the list, so string 300 is found at once.
  en.Text().Add("300;Finish");
  EXPECT_NE(en.StringByGLID(300), nullptr);
  const int32_t line = en.StringByGLID(300)->LineIndex;
  en.Text().Delete(0);  // the comment line: no re-parse, the lines move up
  EXPECT_EQ(en.StringByGLID(300)->LineIndex, line - 1);
  // Inserting reparses, so the new string 301 is found.
  en.Text().Insert(0, "301;Back");
  EXPECT_EQ(en.StringByGLID(301)->Text, "Back");
  en.Text().Clear();
  EXPECT_EQ(en.StringCount(), 0);

  // Language files, and the load leaving AutoParse on when it fails.
  testsupport::TempDir dir;
  {
    std::ofstream file(dir.File("trviEnglish.txt"));
    // CRLF line ends: string 1, then memo 2 with lines A and B.
    file << "1;One\r\n#2\r\nA\r\nB\r\n#\r\n";
  }
  en.Text().LoadFromFile(dir.File("trviEnglish.txt"));
  EXPECT_EQ(en.StringByGLID(1)->Text, "One");
  EXPECT_EQ(en.MemoByGLID(2)->Lines.Count(), 2);
  // A failed load throws, yet AutoParse stays on so later edits still reparse.
  EXPECT_THROW(en.Text().LoadFromFile(dir.File("missing.txt")), plat::Exception);
  EXPECT_TRUE(en.AutoParse());
}

TEST_F(TranslatorTest, ATranslatorReadsItsLanguagesFromComponentText) {
  RegisterTranslateControls();
  TTranslator reader(nullptr);
  // Component text sets the language's properties through the dotted lgPortugese names. The memo
  // lines are given as quoted list items.
  plat::ReadComponentText(
      "object Translator1: TTranslator\r\n"
      "  lgPortugese.FontOverride = True\r\n"
      "  lgPortugese.Font.Name = 'Tahoma'\r\n"
      "  lgPortugese.Strings.Strings = (\r\n"
      "    '7;Cancelar'\r\n"
      "    '#8'\r\n"
      "    'a'\r\n"
      "    '#')\r\n"
      "  TranslateIntoLanguage = tlPortugese\r\n"
      "end\r\n",
      reader);
  TLanguage* pt = reader.LanguageByIdent(tlPortugese);
  EXPECT_TRUE(pt->FontOverride());
  EXPECT_EQ(pt->Font().Name(), "Tahoma");
  EXPECT_EQ(pt->StringByGLID(7)->Text, "Cancelar");
  EXPECT_EQ(pt->MemoByGLID(8)->Lines.Text(), "a\n");
  EXPECT_EQ(reader.TranslateIntoLanguage(), tlPortugese);
  // Writing back must produce the Strings property again, so the text survives a write and a read.
  const std::string written = plat::WriteComponentText(reader);
  EXPECT_NE(written.find("lgPortugese.Strings.Strings = ("), std::string::npos) << written;
}

}  // namespace
}  // namespace setup
