// The macOS app bundle's Info.plist, rendered on any system from packaging/Info.plist.in with the
// values the bundle gets (tests/CMakeLists.txt) and read back as XML: it is a well-formed
// property list with nothing left unfilled, it carries the app's identity, it says why the app may
// use the local network, and it declares that the app opens folders and JPEG images.
#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <QXmlStreamReader>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/identity.h"

namespace zorv {
namespace {

// A property-list value: the kinds this file uses, with anything else kept as Other.
struct Value {
    enum class Kind { String, True, False, Array, Dict, Other };
    Kind kind = Kind::Other;
    std::string text;                                   // String
    std::vector<Value> items;                           // Array
    std::vector<std::pair<std::string, Value>> entries; // Dict, in file order (duplicates kept)

    const Value* find(const std::string& key) const {
        for (const auto& [name, value] : entries)
            if (name == key) return &value;
        return nullptr;
    }
};

// Reads the value whose start element the reader is on, up to its end element.
Value read_value(QXmlStreamReader& xml) {
    Value v;
    const QString tag = xml.name().toString();
    if (tag == "string") {
        v.kind = Value::Kind::String;
        v.text = xml.readElementText().toStdString();
    } else if (tag == "true" || tag == "false") {
        v.kind = tag == "true" ? Value::Kind::True : Value::Kind::False;
        xml.skipCurrentElement();
    } else if (tag == "array") {
        v.kind = Value::Kind::Array;
        while (xml.readNextStartElement()) v.items.push_back(read_value(xml));
    } else if (tag == "dict") {
        v.kind = Value::Kind::Dict;
        while (xml.readNextStartElement()) {
            if (xml.name() != QLatin1String("key")) {
                xml.raiseError("a dict entry without its key: " + xml.name().toString());
                break;
            }
            const std::string key = xml.readElementText().toStdString();
            if (!xml.readNextStartElement()) {
                xml.raiseError("the key " + QString::fromStdString(key) + " has no value");
                break;
            }
            v.entries.emplace_back(key, read_value(xml));
        }
    } else {
        xml.skipCurrentElement();
    }
    return v;
}

struct Plist {
    QByteArray text;
    QString error;  // empty when the XML read through to the end
    QString root_version;
    Value top;
};

Plist load() {
    Plist p;
    QFile file(QStringLiteral(ZORV_INFO_PLIST));
    if (!file.open(QIODevice::ReadOnly)) {
        p.error = "cannot open " + file.fileName();
        return p;
    }
    p.text = file.readAll();
    QXmlStreamReader xml(p.text);
    if (xml.readNextStartElement()) {
        if (xml.name() != QLatin1String("plist")) {
            xml.raiseError("the root element is " + xml.name().toString());
        } else {
            p.root_version = xml.attributes().value("version").toString();
            if (xml.readNextStartElement()) p.top = read_value(xml);
            if (xml.readNextStartElement()) xml.raiseError("more than one value under <plist>");
        }
    }
    while (!xml.atEnd() && !xml.hasError()) xml.readNext();
    if (xml.hasError()) p.error = xml.errorString() + " at line " + QString::number(xml.lineNumber());
    return p;
}

// Every string of the tree, for the "nothing left unfilled" check.
void collect_strings(const Value& v, std::vector<std::string>& out) {
    if (v.kind == Value::Kind::String) out.push_back(v.text);
    for (const auto& item : v.items) collect_strings(item, out);
    for (const auto& [key, value] : v.entries) collect_strings(value, out);
}

TEST(BundleInfoPlist, IsAPropertyListWithEveryValueFilledIn) {
    const Plist p = load();
    ASSERT_TRUE(p.error.isEmpty()) << p.error.toStdString();
    EXPECT_EQ(p.root_version.toStdString(), "1.0");
    EXPECT_TRUE(p.text.contains("<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\""));
    ASSERT_EQ(p.top.kind, Value::Kind::Dict);

    std::set<std::string> keys;
    for (const auto& [key, value] : p.top.entries)
        EXPECT_TRUE(keys.insert(key).second) << "key given twice: " << key;

    std::vector<std::string> strings;
    collect_strings(p.top, strings);
    EXPECT_GE(strings.size(), 15u);
    for (const auto& s : strings) {
        EXPECT_FALSE(s.empty()) << "an empty string value";
        EXPECT_EQ(s.find("${"), std::string::npos) << "not filled in: " << s;
        EXPECT_EQ(s.find('@'), std::string::npos) << "not filled in: " << s;
    }
}

TEST(BundleInfoPlist, CarriesTheAppsIdentity) {
    const Plist p = load();
    ASSERT_TRUE(p.error.isEmpty()) << p.error.toStdString();
    const struct {
        const char* key;
        std::string expected;
    } cases[] = {
        {"CFBundleIdentifier", app::kIdentifier},
        {"CFBundleName", app::kProductName},
        {"CFBundleExecutable", app::kProductName},  // the bundle's program is named after it
        {"CFBundleShortVersionString", app::kVersion},
        {"CFBundleVersion", app::kVersion},
        {"CFBundleIconFile", "AppIcon.icns"},
        {"CFBundlePackageType", "APPL"},
        {"CFBundleInfoDictionaryVersion", "6.0"},
        {"NSPrincipalClass", "NSApplication"},
        {"LSMinimumSystemVersion", "12.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const Value* v = p.top.find(c.key);
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(v->kind, Value::Kind::String);
        EXPECT_EQ(v->text, c.expected);
    }
    const Value* high_resolution = p.top.find("NSHighResolutionCapable");
    ASSERT_NE(high_resolution, nullptr);
    EXPECT_EQ(high_resolution->kind, Value::Kind::True);
}

// macOS 15 and later show this sentence if they ask whether the app may use the local network
// (docs/local-network-privacy.md). It is one line a person reads in that alert, and translators
// translate: what is sent, to which device, over which network.
TEST(BundleInfoPlist, SaysWhyItMayUseTheLocalNetwork) {
    const Plist p = load();
    ASSERT_TRUE(p.error.isEmpty()) << p.error.toStdString();
    const Value* v = p.top.find("NSLocalNetworkUsageDescription");
    ASSERT_NE(v, nullptr) << "the bundle does not say why it may use the local network";
    ASSERT_EQ(v->kind, Value::Kind::String);
    const std::string& sentence = v->text;
    ASSERT_FALSE(sentence.empty());
    EXPECT_EQ(sentence.find_first_of("\t\r\n"), std::string::npos) << sentence;
    EXPECT_NE(sentence.front(), ' ') << sentence;
    EXPECT_EQ(sentence.back(), '.') << sentence;
    for (const std::string& part : {std::string(app::kProductName), std::string("previews"),
                                    std::string("iPhone"), std::string("local Wi-Fi network")}) {
        EXPECT_NE(sentence.find(part), std::string::npos)
            << "does not name " << part << ": " << sentence;
    }
}

TEST(BundleInfoPlist, OpensFoldersAndJpegsAsAViewerThatIsNeverTheDefault) {
    const Plist p = load();
    ASSERT_TRUE(p.error.isEmpty()) << p.error.toStdString();
    const Value* types = p.top.find("CFBundleDocumentTypes");
    ASSERT_NE(types, nullptr);
    ASSERT_EQ(types->kind, Value::Kind::Array);

    std::map<std::string, const Value*> by_content_type;
    for (const Value& type : types->items) {
        ASSERT_EQ(type.kind, Value::Kind::Dict);
        const Value* content_types = type.find("LSItemContentTypes");
        ASSERT_NE(content_types, nullptr);
        ASSERT_EQ(content_types->kind, Value::Kind::Array);
        for (const Value& uti : content_types->items) {
            ASSERT_EQ(uti.kind, Value::Kind::String);
            EXPECT_TRUE(by_content_type.emplace(uti.text, &type).second) << "twice: " << uti.text;
        }
    }
    std::set<std::string> declared;
    for (const auto& [uti, type] : by_content_type) declared.insert(uti);
    EXPECT_EQ(declared, (std::set<std::string>{"public.folder", "public.jpeg"}));

    for (const auto& [uti, type] : by_content_type) {
        SCOPED_TRACE(uti);
        const struct {
            const char* key;
            const char* expected;  // nullptr: any non-empty text
        } fields[] = {
            {"CFBundleTypeRole", "Viewer"},
            {"LSHandlerRank", "Alternate"},
            {"CFBundleTypeName", nullptr},
        };
        for (const auto& f : fields) {
            SCOPED_TRACE(f.key);
            const Value* v = type->find(f.key);
            ASSERT_NE(v, nullptr);
            ASSERT_EQ(v->kind, Value::Kind::String);
            if (f.expected) {
                EXPECT_EQ(v->text, f.expected);
            } else {
                EXPECT_FALSE(v->text.empty());
            }
        }
    }
}

}  // namespace
}  // namespace zorv
