/*
 * Renders short templates against a fixed set of variables and compares the output and the error
 * state with what is expected. Rows of Case must succeed and rows of ErrorCase must stop at an
 * error; each row runs as its own test with a fresh context and renderer. The single tests after
 * them cover repeated renders on one renderer, the context stack after sections, partials, tag
 * bounds and key lookup. Expected strings depend on the values built by pageVariables and
 * richVariables, so a changed value there can break several tests at once.
 */
#include "Mustache.h"

#include <QHash>
#include <QVariantHash>

#include <gtest/gtest.h>

#include <ostream>

namespace {

using Mustache::QtVariantContext;
using Mustache::Renderer;

// The keys left out matter as well: rows such as absentSection and absentInverted need "macos" to
// stay missing.
QVariantHash pageVariables()
{
    QVariantHash root;
    root["version"] = "3.0.1";
    root["platform"] = "linux";
    root["linux"] = true;
    return root;
}

QVariantHash richVariables()
{
    QVariantHash root = pageVariables();
    root["markup"] = "<a href=\"x\">&</a>";
    // The last entity is escaped twice so that the "unescaped" row can prove a single decoding
    // pass: "&amp;amp;" must become "&amp;", not "&".
    root["entities"] = "&lt;b&gt; &quot;q&quot; &amp;amp;";
    QVariantList items;
    for (const char *name : {"a", "b", "c"}) {
        QVariantHash item;
        item["name"] = name;
        items << item;
    }
    root["items"] = items;
    // A QStringList rather than a QVariantList, so list sections are also exercised on a value of
    // that type.
    root["words"] = QStringList{"one", "two"};
    QVariantMap inner;
    inner["b"] = "deep";
    root["a"] = inner;
    root["no"] = false;
    // As a section both zero and false are skipped, but as values they differ: the falseBoolPrints
    // row expects "false" for the bool and nothing for the number.
    root["zero"] = 0;
    root["empty"] = QVariantList();
    // The value must be wrapped as exactly fn_t, the type registered with the meta-type system.
    // The lambda gets unrendered text and renders it itself before upper-casing; upper-casing
    // first would turn {{version}} into {{VERSION}}, a key that does not exist.
    root["upper"] = QVariant::fromValue<QtVariantContext::fn_t>(
            [](const QString &text, Renderer *renderer, Mustache::Context *context) {
                return renderer->render(text, 0, text.length(), context).toUpper();
            });
    return root;
}

// One template that must render cleanly. The name becomes the test's suffix, so it must be unique
// within the list and hold only letters, digits and underscores.
struct Case
{
    const char *name;
    const char *templ;
    const char *expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case;
// failure messages then show the template instead of the struct's raw bytes.
void PrintTo(const Case &row, std::ostream *os)
{
    *os << row.templ;
}

class RendererCases : public ::testing::TestWithParam<Case>
{ };

TEST_P(RendererCases, rendersWithoutError)
{
    QtVariantContext context(richVariables());
    Renderer renderer;
    const QString output = renderer.render(QString::fromUtf8(GetParam().templ), &context);
    EXPECT_EQ(output.toStdString(), GetParam().expected);
    EXPECT_TRUE(renderer.error().isEmpty()) << renderer.error().toStdString();
    EXPECT_EQ(renderer.errorPos(), -1);
}

// Some rows pin down less obvious rules. In dottedKeyFromLowerLevel the elements have no "a", so
// each of the three passes falls through to the root. In delimiterChangeInSection the new markers
// stay in force after the section closes, so <%version%> behind it is still a tag. In
// tripleBraceAtTemplateEnd a raw tag is accepted although its third closing brace is absent.
INSTANTIATE_TEST_SUITE_P(
        Tags, RendererCases,
        ::testing::Values(
                Case{"value", "v{{version}}", "v3.0.1"},
                Case{"platformInPath", "help:snaps/{{platform}}/tempo-box.png",
                     "help:snaps/linux/tempo-box.png"},
                Case{"trueSection", "{{#linux}}L{{/linux}}", "L"},
                Case{"absentSection", "[{{#macos}}M{{/macos}}]", "[]"},
                Case{"absentInverted", "{{^macos}}N{{/macos}}", "N"},
                Case{"trueInverted", "[{{^linux}}N{{/linux}}]", "[]"},
                Case{"escaped", "{{markup}}", "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;"},
                Case{"raw", "{{{markup}}}", "<a href=\"x\">&</a>"},
                Case{"unescaped", "{{& entities}}", "<b> \"q\" &amp;"},
                Case{"listOfMaps", "{{#items}}[{{name}}]{{/items}}", "[a][b][c]"},
                Case{"listOfStrings", "{{#words}}<{{.}}>{{/words}}", "<one><two>"},
                Case{"emptyListInverted", "{{#empty}}x{{/empty}}{{^empty}}none{{/empty}}", "none"},
                Case{"dottedKey", "{{a.b}}", "deep"},
                Case{"dottedKeyFromLowerLevel", "{{#items}}{{a.b}}{{/items}}", "deepdeepdeep"},
                Case{"falseBoolPrints", "{{no}}/{{zero}}/{{missing}}", "false//"},
                Case{"falseValuesSkip", "{{#no}}x{{/no}}{{#zero}}x{{/zero}}.", "."},
                Case{"comment", "a{{! anything at all }}b", "ab"},
                Case{"blanksAroundKey", "{{  version   }}|{{# linux }}y{{/ linux }}", "3.0.1|y"},
                Case{"lambda", "{{#upper}}v{{version}} {{platform}}{{/upper}}", "V3.0.1 LINUX"},
                Case{"delimiterChange", "{{=<% %>=}}<%version%> {{version}}", "3.0.1 {{version}}"},
                Case{"delimiterChangeInSection",
                     "[{{#items}}{{=<% %>=}}<%name%><%/items%>]<%version%>", "[abc]3.0.1"},
                Case{"standAloneSectionLines", "a\n{{#linux}}\nb\n{{/linux}}\nc\n", "a\nb\nc\n"},
                Case{"standAloneIndentedWithCarriageReturn", "a\r\n  {{! note }}  \r\nb", "a\r\nb"},
                Case{"notStandAloneWithText", "a {{#linux}} b{{/linux}} c", "a  b c"},
                Case{"standAloneLastLineWithoutBreak", "x\n{{! last }}", "x\n"},
                Case{"standAloneSectionEndAtTemplateEnd", "{{#linux}}\ny\n  {{/linux}}", "y\n"},
                Case{"tripleBraceAtTemplateEnd", "{{{version}}", "3.0.1"},
                Case{"rawTagUnderCustomMarkers", "{{=<% %>=}}<%{version%>xyz", "3.0.1xyz"},
                Case{"rawTagWithBraceUnderCustomMarkers", "{{=<% %>=}}<%{version}%>xyz",
                     "3.0.1xyz"},
                Case{"unterminatedTagIsText", "a {{version", "a {{version"},
                Case{"emptyTemplate", "", ""}),
        [](const ::testing::TestParamInfo<Case> &row) { return std::string(row.param.name); });

struct ErrorCase
{
    const char *name;
    const char *templ;
    const char *expected; // output up to the error
    const char *error;
    // Counted in characters of the template: in keyMismatch "before " takes 7, the start tag 10
    // and "x" 1, so the wrong end tag lies at 18.
    int pos;
};

void PrintTo(const ErrorCase &row, std::ostream *os)
{
    *os << row.templ;
}

class RendererErrors : public ::testing::TestWithParam<ErrorCase>
{ };

TEST_P(RendererErrors, stopsAtTheFirstError)
{
    QtVariantContext context(richVariables());
    Renderer renderer;
    const QString output = renderer.render(QString::fromUtf8(GetParam().templ), &context);
    EXPECT_EQ(output.toStdString(), GetParam().expected);
    EXPECT_EQ(renderer.error().toStdString(), GetParam().error);
    EXPECT_EQ(renderer.errorPos(), GetParam().pos);
    EXPECT_TRUE(renderer.errorPartial().isEmpty());
}

// A missing end tag is reported at the section's start, a mismatch at the offending end tag. A
// marker containing '=' is reported at that character, an empty marker at the '=' that opens the
// change. In delimiterErrorInsideSection the "b" is absent from the output although it precedes
// the error.
INSTANTIATE_TEST_SUITE_P(
        Errors, RendererErrors,
        ::testing::Values(
                ErrorCase{"keyMismatch", "before {{#linux}}x{{/macos}} after", "before ",
                          "Tag start/end key mismatch", 18},
                ErrorCase{"nestedMismatch", "{{#linux}}{{#a}}{{/a}}{{/b}}", "",
                          "Tag start/end key mismatch", 22},
                ErrorCase{"sectionWithoutEnd", "before {{#linux}}x", "before ",
                          "No matching end tag found for section", 7},
                ErrorCase{"invertedWithoutEnd", "ok {{^macos}}x", "ok ",
                          "No matching end tag found for inverted section", 3},
                ErrorCase{"loneEnd", "text {{/linux}} more", "text ", "Unexpected end tag", 5},
                ErrorCase{"delimiterErrorInsideSection", "a{{#linux}}b{{=<= =>=}}c{{/linux}}d", "a",
                          "Custom delimiters may not contain '='.", 16},
                ErrorCase{"delimiterWithEquals", "a{{=<= =>=}}b", "a",
                          "Custom delimiters may not contain '='.", 5},
                ErrorCase{"endDelimiterWithEquals", "a{{=<% %==}}b", "a",
                          "Custom delimiters may not contain '='.", 8},
                ErrorCase{"emptyDelimiters", "x{{=}}y", "x",
                          "Custom delimiters may not contain '='.", 3},
                ErrorCase{"emptyEndDelimiter", "{{= <% =}}y", "",
                          "Custom delimiters may not contain '='.", 2}),
        [](const ::testing::TestParamInfo<ErrorCase> &row) { return std::string(row.param.name); });

TEST(Renderer, everyRenderStartsAfreshWithDefaultMarkers)
{
    QtVariantContext context(pageVariables());
    Renderer renderer;
    // Leaves both changed markers and an error behind for the next render to clear. Under the new
    // markers {{/x}} is plain text, so the error comes from <%/linux%>.
    renderer.render("{{=<% %>=}}{{/x}}<%/linux%>", &context);
    EXPECT_EQ(renderer.error().toStdString(), "Unexpected end tag");
    EXPECT_EQ(renderer.render("{{version}}", &context).toStdString(), "3.0.1");
    EXPECT_TRUE(renderer.error().isEmpty());
    EXPECT_EQ(renderer.errorPos(), -1);
}

TEST(Renderer, sectionsLeaveTheContextStackAsTheyFoundIt)
{
    QVariantHash root = richVariables();
    // Gives the root a name that the elements' names hide. Inside the sections the lookup passes
    // "a", which has no name, and stops at the element; a level left on the stack could make the
    // last tag print "c" instead of "root".
    root["name"] = "root";
    QtVariantContext context(root);
    Renderer renderer;
    EXPECT_EQ(renderer.render("{{#items}}{{#a}}{{name}}{{/a}}{{/items}}{{name}}", &context)
                      .toStdString(),
              "abcroot");
    EXPECT_EQ(context.value(".").toHash().value("name").toString().toStdString(), "root");
}

class Partials : public Mustache::PartialResolver
{
public:
    // An unknown name yields a null string, which is why the absent partial below renders as
    // nothing.
    QString getPartial(const QString &name) override { return m_partials.value(name); }
    QHash<QString, QString> m_partials;
};

TEST(Renderer, partialsUseDefaultMarkersAndTheTagsIndentation)
{
    // Declared before the context, which keeps only a pointer to it and does not own it, so it is
    // destroyed after the context.
    Partials partials;
    partials.m_partials["lines"] = "x{{version}}\ny\n";
    partials.m_partials["broken"] = "ok{{/linux}}";
    QtVariantContext context(pageVariables(), &partials);
    Renderer renderer;

    // The tag stands alone, so its two spaces go before both lines of the partial and its own line
    // break is dropped; the break before "b" is the partial's last one.
    EXPECT_EQ(renderer.render("a\n  {{> lines}}\nb", &context).toStdString(),
              "a\n  x3.0.1\n  y\nb");
    // Here the tag shares its line with brackets, so nothing is indented. The partial is read with
    // the default markers, and the caller's markers are back in force after it.
    EXPECT_EQ(renderer.render("{{=<% %>=}}[<%> lines%>]<%version%>", &context).toStdString(),
              "[x3.0.1\ny\n]3.0.1");
    EXPECT_EQ(renderer.render("[{{> absent}}]", &context).toStdString(), "[]");

    EXPECT_EQ(renderer.render("before {{> broken}} after", &context).toStdString(), "before ok");
    EXPECT_EQ(renderer.error().toStdString(), "Unexpected end tag");
    // An index into the partial's own text, just past "ok", not into the calling template. The
    // error also ends the caller, so " after" is missing from the output.
    EXPECT_EQ(renderer.errorPos(), 2);
    EXPECT_EQ(renderer.errorPartial().toStdString(), "broken");
}

TEST(Renderer, partialsRenderEmptyWithoutAResolver)
{
    QtVariantContext context(pageVariables());
    Renderer renderer;
    EXPECT_EQ(renderer.render("a{{> anything}}b", &context).toStdString(), "ab");
}

TEST(Renderer, findTagReportsKindKeyAndBounds)
{
    Renderer renderer;
    const QString text = "ab\n  {{# sec }}  \ncd{{{raw}}}";
    const Mustache::Tag section = renderer.findTag(text, 0, text.length());
    EXPECT_EQ(section.type, Mustache::Tag::SectionStart);
    EXPECT_EQ(section.key.toStdString(), "sec");
    EXPECT_EQ(section.start, 3); // widened to its whole line
    EXPECT_EQ(section.end, 18);  // with the line break
    EXPECT_EQ(section.indentation, 2);
    const Mustache::Tag raw = renderer.findTag(text, section.end, text.length());
    EXPECT_EQ(raw.type, Mustache::Tag::Value);
    EXPECT_EQ(raw.escapeMode, Mustache::Tag::Raw);
    EXPECT_EQ(raw.key.toStdString(), "raw");
    EXPECT_EQ(raw.start, 20);
    EXPECT_EQ(raw.end, text.length());
    // The range end is exclusive: the marker begins at index 5, so a search up to 5 finds nothing,
    // even though the widened tag would start at 3.
    EXPECT_EQ(renderer.findTag(text, 0, 5).type, Mustache::Tag::Null);
}

TEST(VariantContext, lookupRules)
{
    QVariantHash root = richVariables();
    QtVariantContext context(root);
    EXPECT_EQ(context.listCount("items"), 3);
    EXPECT_EQ(context.listCount("words"), 2);
    // Strings and maps count as zero elements, yet the map "a" is not false, so a section over it
    // is shown once.
    EXPECT_EQ(context.listCount("version"), 0);
    EXPECT_EQ(context.listCount("a"), 0);
    EXPECT_TRUE(context.isFalse("missing"));
    EXPECT_TRUE(context.isFalse("empty"));
    EXPECT_FALSE(context.isFalse("a"));
    EXPECT_TRUE(context.canEval("upper"));
    EXPECT_FALSE(context.canEval("version"));
    EXPECT_TRUE(context.value("a.missing").isNull());
    EXPECT_TRUE(context.value("version.x").isNull());
    // A trailing dot does not fall back to the map "a" itself.
    EXPECT_TRUE(context.value("a.").isNull());

    context.push("items", 7); // out of range: a null top, lookups fall through to the root
    EXPECT_EQ(context.stringValue("version").toStdString(), "3.0.1");
    EXPECT_TRUE(context.value(".").isNull());
    context.pop();

    // An empty path gives null, not the value the search starts from.
    EXPECT_TRUE(Mustache::variantMapValueForKeyPath(root, {}).isNull());
    EXPECT_EQ(Mustache::variantMapValueForKeyPath(root, {"a", "b"}).toString().toStdString(),
              "deep");
    // "a" holds a QVariantMap while the root is a QVariantHash, so the lookups here cover both
    // kinds of container.
    EXPECT_EQ(Mustache::variantMapValue(root["a"], "b").toString().toStdString(), "deep");
}

} // namespace
