// The catalogues' check before they ship, and the tool the build and translators run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/texts/catalogue_check.h"
#include "app/texts/pseudo_language.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace zorv::app::texts {
namespace {

constexpr const char* kEnglish = R"({
  "start.heading": "Drop images or a folder",
  "status.unreached": "No iPhone has reached this computer ({{address}}, port {{port}}) yet.",
  "status.unreached.mac": "No iPhone has reached this Mac ({{address}}, port {{port}}) yet.",
  "status.done_one": "Your photo was sent to your iPhone.",
  "status.done_other": "All {{count}} photos sent to your iPhone.",
  "status.sending_one": "Sending: {{received}} of {{count}} photo",
  "status.sending_other": "Sending: {{received}} of {{count}} photos"
})";

constexpr const char* kCompleteGerman = R"({
  "start.heading": "Bilder oder einen Ordner hier ablegen",
  "status.unreached": "Kein iPhone hat diesen Computer erreicht ({{address}}, Port {{port}}).",
  "status.unreached.mac": "Kein iPhone hat diesen Mac erreicht ({{address}}, Port {{port}}).",
  "status.done_one": "Dein Foto wurde gesendet.",
  "status.done_other": "Alle {{count}} Fotos wurden gesendet.",
  "status.sending_one": "Senden: {{received}} von {{count}} Foto",
  "status.sending_other": "Senden: {{received}} von {{count}} Fotos"
})";

CatalogueReport report_for(const std::string& tag, const std::string& json) {
    const auto reports = check_catalogues({{"en", kEnglish}, {tag, json}});
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_TRUE(reports[0].errors.empty()) << reports[0].errors.front();
    return reports.at(1);
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

TEST(TextsCheck, ACompleteCatalogueHasNothingToReport) {
    const auto report = report_for("de", kCompleteGerman);
    EXPECT_EQ(report.tag, "de");
    EXPECT_EQ(joined(report.errors), "");
    EXPECT_EQ(joined(report.missing), "");
    // Japanese needs the "_other" forms only; it may leave {{count}} out of none of them.
    const auto japanese = report_for("ja", R"json({
      "start.heading": "画像またはフォルダをドロップ",
      "status.unreached": "({{address}}、ポート {{port}})",
      "status.unreached.mac": "Mac ({{address}}、ポート {{port}})",
      "status.done_other": "{{count}} 枚の写真を送信しました。",
      "status.sending_other": "送信中: {{received}} / {{count}}"
    })json");
    EXPECT_EQ(joined(japanese.errors), "");
    EXPECT_EQ(joined(japanese.missing), "");
}

TEST(TextsCheck, WhatMustBeFixedIsNamedWithItsKey) {
    const struct {
        const char* tag;
        const char* json;
        const char* error;
    } cases[] = {
        {"de", R"({"start.heading": "Bilder", })", "not valid JSON"},
        {"de", R"({"start.heading": "a", "start.heading": "b"})",
         "The key \"start.heading\" is given twice."},
        {"de", R"({"start.headline": "Bilder"})",
         "\"start.headline\" is not a key of English (en.json): a stale or mistyped key."},
        {"de", R"({"start.heading.mac": "Bilder"})", "\"start.heading.mac\" is not a key"},
        {"de", R"({"status.waiting_one": "Warten"})",
         "\"status.waiting_one\" is not a plural text of English (en.json)"},
        {"de", R"({"status.unreached": "Kein iPhone ({{adresse}}, Port {{port}})."})",
         "\"status.unreached\" has the placeholders {{adresse}}, {{port}}; English has "
         "{{address}}, {{port}}."},
        {"de", R"({"status.unreached": "Kein iPhone ({address}, Port {{port}})."})",
         "\"status.unreached\" has the placeholders {{port}}; English has {{address}}, {{port}}."},
        {"de", R"({"status.sending_one": "Senden: {{count}} Foto"})",
         "\"status.sending_one\" has the placeholders none; English has {{received}}."},
        {"de", R"({"status.done_other": "Alle {{count}} Fotos", "status.done_one": "Foto"})", ""},
        {"de", R"({"status.done_other": "Alle {{count}} Fotos"})",
         "The plural text \"status.done\" lacks its form \"status.done_one\": some counts in de "
         "take it."},
        {"de_DE", "{}", "\"de_DE\" is not a language tag such as \"de\" or \"pt-BR\"."},
        {"fr", R"({"status.done_one": "Votre photo", "status.done_other": "{{count}} photos"})",
         "The plural text \"status.done\" lacks its form \"status.done_many\": some counts in fr "
         "take it."},
    };
    for (const auto& c : cases) {
        const auto errors = joined(report_for(c.tag, c.json).errors);
        if (*c.error == '\0') {
            EXPECT_EQ(errors, "") << c.json;
        } else {
            EXPECT_NE(errors.find(c.error), std::string::npos) << c.json << "\n" << errors;
        }
    }
}

TEST(TextsCheck, MissingTextsAreListedAsTheLanguageSpellsThem) {
    const auto german =
        report_for("de", R"({"status.done_one": "Foto", "status.done_other": "Fotos"})");
    EXPECT_EQ(german.errors, std::vector<std::string>{});
    EXPECT_EQ(german.missing, (std::vector<std::string>{"start.heading", "status.sending_one",
                                                        "status.sending_other", "status.unreached",
                                                        "status.unreached.mac"}));
    const auto japanese = report_for("ja", R"({"start.heading": "x"})");
    EXPECT_EQ(japanese.missing,
              (std::vector<std::string>{"status.done_other", "status.sending_other",
                                        "status.unreached", "status.unreached.mac"}));
    const auto french = report_for("fr", "{}");
    EXPECT_EQ(french.missing.size(), 9u);
    EXPECT_NE(joined(french.missing).find("status.done_many\n"), std::string::npos);
}

TEST(TextsCheck, EnglishIsCheckedToo) {
    auto reports = check_catalogues({{"en", R"({"Start Heading": "x", "count_other": "y"})"}});
    ASSERT_EQ(reports.size(), 1u);
    const auto errors = joined(reports[0].errors);
    EXPECT_NE(errors.find("\"Start Heading\" is not a dotted identifier"), std::string::npos)
        << errors;
    EXPECT_NE(errors.find("lacks its form \"count_one\": some counts in en take it."),
              std::string::npos)
        << errors;
    reports = check_catalogues({{"de", kCompleteGerman}});
    EXPECT_EQ(joined(reports[0].errors),
              "There is no English catalogue (en.json) to check it "
              "against.\n");
    reports = check_catalogues({{"en", "{"}, {"de", kCompleteGerman}});
    EXPECT_EQ(joined(reports[1].errors), "It cannot be checked while en.json is broken.\n");
}

TEST(TextsCheck, ThePseudoLanguageIsComplete) {
    const auto pseudo = pseudo_catalogue(kEnglish);
    ASSERT_TRUE(pseudo) << pseudo.error();
    const auto reports = check_catalogues({{"en", kEnglish}, {"en-XA", *pseudo}});
    EXPECT_EQ(joined(reports[1].errors), "");
    EXPECT_EQ(joined(reports[1].missing), "");
}

// The tool as the build and a translator run it.
class CatalogueTool : public ::testing::Test {
  protected:
    int run(const std::string& arguments, std::string* output = nullptr) {
        int status = -1;
        const auto printed =
            test::run_command(std::string(ZORV_TEXTS_TOOL) + " " + arguments + " 2>&1", &status);
        if (output != nullptr) *output = printed;
        return status;
    }
    std::string catalogue(const char* tag) {
        return (folder / (std::string(tag) + ".json")).string();
    }

    test::TempDir folder;
};

TEST_F(CatalogueTool, ChecksFailOnMistakesAndWithCompleteOnMissingTexts) {
    test::write_bytes(folder / "en.json", kEnglish);
    test::write_bytes(folder / "de.json", kCompleteGerman);
    EXPECT_EQ(run("check --complete " + folder.path().string()), 0);

    test::write_bytes(folder / "ja.json", R"({"start.heading": "画像"})");
    std::string output;
    EXPECT_EQ(run("check " + folder.path().string(), &output), 0) << output;
    EXPECT_NE(output.find("ja.json: 4 texts of English are missing"), std::string::npos) << output;
    EXPECT_EQ(run("check --complete " + folder.path().string(), &output), 1) << output;

    test::write_bytes(folder / "fr.json", R"({"start.headline": "Déposez"})");
    EXPECT_EQ(run("check " + catalogue("en") + " " + catalogue("fr"), &output), 1) << output;
    EXPECT_NE(output.find("fr.json: \"start.headline\" is not a key of English"), std::string::npos)
        << output;
    EXPECT_EQ(run("check " + catalogue("fr"), &output), 1) << output;
    EXPECT_EQ(run("check", &output), 2) << output;
}

TEST_F(CatalogueTool, MissingListsForTranslators) {
    test::write_bytes(folder / "en.json", kEnglish);
    test::write_bytes(folder / "de.json", kCompleteGerman);
    test::write_bytes(folder / "ja.json", R"({"start.heading": "画像"})");
    std::string output;
    EXPECT_EQ(run("missing " + folder.path().string(), &output), 0) << output;
    EXPECT_EQ(output,
              "de: complete\n"
              "ja: 4 missing\n"
              "  status.done_other\n"
              "  status.sending_other\n"
              "  status.unreached\n"
              "  status.unreached.mac\n");
}

TEST_F(CatalogueTool, MakesThePseudoLanguage) {
    test::write_bytes(folder / "en.json", R"({"start.heading": "Drop images or a folder"})");
    const auto target = folder / "en-XA.json";
    EXPECT_EQ(run("pseudo " + catalogue("en") + " " + target.string()), 0);
    EXPECT_EQ(test::read_bytes(target),
              "{\n  \"start.heading\": \"[Ðŕöþ îɱåĝéš öŕ å ƒöļðéŕ one two three]\"\n}\n");
    // Broken English: no file, not even half of one.
    test::write_bytes(folder / "en.json", R"({"start.heading": )");
    std::string output;
    EXPECT_EQ(run("pseudo " + catalogue("en") + " " + (folder / "other.json").string(), &output),
              1);
    EXPECT_NE(output.find("not valid JSON"), std::string::npos) << output;
    EXPECT_EQ(test::entries_of(folder.path()), (std::vector<std::string>{"en-XA.json", "en.json"}));
}

}  // namespace
}  // namespace zorv::app::texts
