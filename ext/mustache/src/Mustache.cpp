/*
 * Expands Mustache templates against a stack of QVariant values. Rendering scans for one tag at a
 * time, copies the text before it and acts on its kind; sections and partials render their content
 * by calling the same routine again, with section values pushed on the context first and popped
 * afterwards. The current markers, the first error and the partial names belong to the renderer
 * and are shared by these nested calls, so whoever changes the markers for a nested part puts them
 * back. Once an error is recorded the scanning loops stop, and the output produced so far is
 * returned.
 */
#include "Mustache.h"

#include <algorithm>
#include <iterator>

namespace Mustache {

namespace {

// The text between from and to; empty when the range is empty or reversed.
QString textBetween(const QString &s, int from, int to)
{
    // Both ends are clamped to the string, so callers may pass positions beyond it.
    from = qBound(0, from, s.length());
    to = qBound(0, to, s.length());
    return to > from ? s.mid(from, to - from) : QString();
}

// Works in a single pass over the input, so the ampersand of an entity it has just written is not
// escaped again.
QString escapeHtml(const QString &input)
{
    QString escaped;
    escaped.reserve(input.length());
    for (const QChar c : input) {
        switch (c.unicode()) {
        case '&':
            escaped += QLatin1String("&amp;");
            break;
        case '<':
            escaped += QLatin1String("&lt;");
            break;
        case '>':
            escaped += QLatin1String("&gt;");
            break;
        case '"':
            escaped += QLatin1String("&quot;");
            break;
        default:
            escaped += c;
            break;
        }
    }
    return escaped;
}

QString unescapeHtml(const QString &escaped)
{
    QString unescaped(escaped);
    unescaped.replace(QLatin1String("&lt;"), QLatin1String("<"));
    unescaped.replace(QLatin1String("&gt;"), QLatin1String(">"));
    unescaped.replace(QLatin1String("&quot;"), QLatin1String("\""));
    // The ampersand comes last so that only one level of escaping is removed: "&amp;lt;" becomes
    // "&lt;". Replaced first, it would go on to become "<".
    unescaped.replace(QLatin1String("&amp;"), QLatin1String("&"));
    return unescaped;
}

// Indents every line of a partial but its first by the tag's indentation (the first line is
// indented by the caller); a final line break starts no new line.
QString indentPartial(QString partial, int indentation)
{
    const QString spaces(indentation, QLatin1Char(' '));
    // Going backwards keeps the positions still to be visited valid after an insertion. Starting
    // at length - 2 skips a final line break: "a\nb\n" with indentation 2 has its break at 1
    // indented and the one at 3 left alone, giving "a\n  b\n".
    for (int i = partial.length() - 2; i > 0; --i) {
        if (partial.at(i) == QLatin1Char('\n')) {
            partial.insert(i + 1, spaces);
        }
    }
    return partial;
}

const char *const delimiterError = "Custom delimiters may not contain '='.";

} // namespace

PartialResolver::~PartialResolver() = default;

Context::Context(PartialResolver *resolver)
    : m_partialResolver(resolver)
{ }

Context::~Context() = default;

// Without a resolver a partial is an empty text, not an error.
QString Context::partialValue(const QString &key) const
{
    return m_partialResolver ? m_partialResolver->getPartial(key) : QString();
}

// A value that is neither map nor hash, such as a number, yields an invalid QVariant, so a path
// leading through it finds nothing.
QVariant variantMapValue(const QVariant &value, const QString &key)
{
    if (value.userType() == QMetaType::QVariantMap) {
        return value.toMap().value(key);
    }
    return value.toHash().value(key);
}

// Looks up the first key and recurses into the result with the rest. With a = {b: "deep"}, the
// path [a, b] fetches the map under a, then "deep" under b. A null on the way ends the search.
QVariant variantMapValueForKeyPath(const QVariant &value, const QStringList &keyPath)
{
    if (keyPath.isEmpty()) {
        return QVariant();
    }
    if (keyPath.count() == 1) {
        return variantMapValue(value, keyPath.first());
    }
    const QVariant next = variantMapValue(value, keyPath.first());
    if (next.isNull()) {
        return QVariant();
    }
    return variantMapValueForKeyPath(next, keyPath.mid(1));
}

QtVariantContext::QtVariantContext(const QVariant &root, PartialResolver *resolver)
    : Context(resolver)
{
    // The root stays at the bottom of the stack and is therefore the last place a lookup tries.
    m_contextStack.push(root);
}

// "." means the innermost value itself. Other keys are split at dots and the whole path is tried
// in each frame from the innermost outwards, so an inner "a" without "b" does not hide an outer
// "a.b". A null value counts as absent and the search goes on.
QVariant QtVariantContext::value(const QString &key) const
{
    if (key == QLatin1String(".") && !m_contextStack.isEmpty()) {
        return m_contextStack.top();
    }
    const QStringList keyPath = key.split(QLatin1Char('.'));
    for (int i = m_contextStack.count() - 1; i >= 0; --i) {
        const QVariant v = variantMapValueForKeyPath(m_contextStack.at(i), keyPath);
        if (!v.isNull()) {
            return v;
        }
    }
    return QVariant();
}

// Decides whether a section is skipped and an inverted one shown. Numbers are false at zero and
// containers when empty; other types go by their text, so the string "0" is true, and a missing
// key, having no text, is false.
bool QtVariantContext::isFalse(const QString &key) const
{
    const QVariant v = value(key);
    switch (v.userType()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return !v.toBool();
    case QMetaType::QChar:
        return v.toChar().isNull();
    case QMetaType::QVariantMap:
        return v.toMap().isEmpty();
    case QMetaType::QVariantHash:
        return v.toHash().isEmpty();
    case QMetaType::QVariantList:
        return v.toList().isEmpty();
    case QMetaType::QStringList:
        return v.toStringList().isEmpty();
    default:
        return v.toString().isEmpty();
    }
}

QString QtVariantContext::stringValue(const QString &key) const
{
    const QVariant v = value(key);
    // False values print as nothing, so a zero gives empty text; a bool is exempt and prints
    // "false".
    if (isFalse(key) && v.userType() != QMetaType::Bool) {
        return QString();
    }
    return v.toString();
}

// A result of 0 covers both an empty list and a value that is no list; the renderer tells them
// apart by its later checks.
int QtVariantContext::listCount(const QString &key) const
{
    const QVariant v = value(key);
    if (v.canConvert<QVariantList>()) {
        return v.toList().count();
    }
    return 0;
}

// The key is resolved against the stack as it is before the push. An index of -1 pushes the value
// itself, others push that list element. An index out of range still pushes a null value, so each
// push can be matched by one pop.
void QtVariantContext::push(const QString &key, int index)
{
    const QVariant v = value(key);
    if (index == -1) {
        m_contextStack.push(v);
        return;
    }
    const QVariantList list = v.toList();
    m_contextStack.push(index >= 0 && index < list.count() ? list.at(index) : QVariant());
}

void QtVariantContext::pop()
{
    Q_ASSERT(!m_contextStack.isEmpty());
    // Release builds drop the assertion, so this check keeps an unmatched pop harmless there.
    if (!m_contextStack.isEmpty()) {
        m_contextStack.pop();
    }
}

bool QtVariantContext::canEval(const QString &key) const
{
    return value(key).canConvert<fn_t>();
}

// The function gets the text it is given plus this context, so it can look up values on the
// current stack. A missing value or an empty function yields empty text.
QString QtVariantContext::eval(const QString &key, const QString &text, Renderer *renderer)
{
    const QVariant v = value(key);
    if (v.isNull()) {
        return QString();
    }
    const fn_t fn = v.value<fn_t>();
    return fn ? fn(text, renderer, this) : QString();
}

Renderer::Renderer()
    : m_defaultTagStartMarker(QStringLiteral("{{"))
    , m_defaultTagEndMarker(QStringLiteral("}}"))
{
    // The range form of render does not set the markers itself, so they must be valid from
    // construction on.
    m_tagStartMarker = m_defaultTagStartMarker;
    m_tagEndMarker = m_defaultTagEndMarker;
}

// Starts a fresh run by clearing the last error and restoring the default markers. A lambda called
// during a run should use the range form instead, since this one would wipe the state of the run
// in progress.
QString Renderer::render(const QString &templateString, Context *context)
{
    m_error.clear();
    m_errorPos = -1;
    m_errorPartial.clear();
    m_tagStartMarker = m_defaultTagStartMarker;
    m_tagEndMarker = m_defaultTagEndMarker;
    return render(templateString, 0, templateString.length(), context);
}

// Renders the part of templ from startPos up to endPos, keeping the current markers and error. It
// takes the whole text with a range, not a cut-out piece, so that error positions count from the
// start of templ and the stand-alone check can see the rest of the line.
QString Renderer::render(const QString &templ, int startPos, int endPos, Context *context)
{
    QString output;
    int lastTagEnd = startPos;
    while (m_errorPos == -1) {
        // A section's inside is rendered with the markers that were in force where it began,
        // each time it is rendered; scanning for its end tag has already moved past it.
        const QString sectionStartMarker = m_tagStartMarker;
        const QString sectionEndMarker = m_tagEndMarker;

        const Tag tag = findTag(templ, lastTagEnd, endPos);
        if (tag.type == Tag::Null) {
            // No complete tag begins in the range any more. An unclosed one such as "{{name" ends
            // up here too and is copied as plain text.
            output += textBetween(templ, lastTagEnd, endPos);
            break;
        }
        output += textBetween(templ, lastTagEnd, tag.start);

        switch (tag.type) {
        case Tag::Value: {
            QString value = context->stringValue(tag.key);
            // Raw, the mode of the triple brace, matches neither branch, so the value goes out
            // unchanged.
            if (tag.escapeMode == Tag::Escape) {
                value = escapeHtml(value);
            } else if (tag.escapeMode == Tag::Unescape) {
                value = unescapeHtml(value);
            }
            output += value;
            lastTagEnd = tag.end;
            break;
        }
        case Tag::SectionStart:
        case Tag::InvertedSectionStart: {
            const Tag endTag = findEndTag(templ, tag, endPos);
            if (endTag.type == Tag::Null) {
                // A null end tag also comes back when the search itself recorded an error, which
                // must be kept.
                if (m_errorPos == -1) {
                    setError(tag.type == Tag::SectionStart
                                     ? QStringLiteral("No matching end tag found for section")
                                     : QStringLiteral(
                                             "No matching end tag found for inverted section"),
                             tag.start);
                }
                // This leaves only the switch; the loop ends because an error position is now set.
                break;
            }
            // The search for the end tag has applied the delimiter changes inside the section, so
            // these are the markers valid after it. They are put back below, because rendering the
            // inside, several times or not at all, may leave others in force.
            const QString afterStartMarker = m_tagStartMarker;
            const QString afterEndMarker = m_tagEndMarker;
            auto renderInside = [&]() {
                m_tagStartMarker = sectionStartMarker;
                m_tagEndMarker = sectionEndMarker;
                output += render(templ, tag.end, endTag.start, context);
            };
            if (tag.type == Tag::InvertedSectionStart) {
                if (context->isFalse(tag.key)) {
                    renderInside();
                }
            } else if (const int count = context->listCount(tag.key); count > 0) {
                // Each element is popped before the next push, so the key is looked up from
                // outside the section every time and not within the previous element.
                for (int i = 0; i < count && m_errorPos == -1; ++i) {
                    context->push(tag.key, i);
                    renderInside();
                    context->pop();
                }
            } else if (context->canEval(tag.key)) {
                // The lambda receives the section's text unrendered, and its result is not scanned
                // for tags again. This branch has to precede the isFalse test, which would take a
                // function for false because it has no text form.
                output += context->eval(tag.key, textBetween(templ, tag.end, endTag.start), this);
            } else if (!context->isFalse(tag.key)) {
                context->push(tag.key);
                renderInside();
                context->pop();
            }
            m_tagStartMarker = afterStartMarker;
            m_tagEndMarker = afterEndMarker;
            lastTagEnd = endTag.end;
            break;
        }
        case Tag::SectionEnd:
            // Matched end tags never get here, since a section's inside is rendered only up to its
            // end tag and scanning resumes behind it.
            setError(QStringLiteral("Unexpected end tag"), tag.start);
            lastTagEnd = tag.end;
            break;
        case Tag::Partial: {
            const QString savedStartMarker = m_tagStartMarker;
            const QString savedEndMarker = m_tagEndMarker;
            // A partial is read with the default markers, whatever the including template has set;
            // the caller's markers return afterwards.
            m_tagStartMarker = m_defaultTagStartMarker;
            m_tagEndMarker = m_defaultTagEndMarker;
            // setError takes the top name to record which text an error position refers to.
            m_partialStack.push(tag.key);
            QString partial = context->partialValue(tag.key);
            if (tag.indentation > 0) {
                // The stand-alone check has moved the tag's start to the beginning of its line, so
                // the spaces before it were not copied as text and are written here.
                output += QString(tag.indentation, QLatin1Char(' '));
                partial = indentPartial(partial, tag.indentation);
            }
            output += render(partial, 0, partial.length(), context);
            lastTagEnd = tag.end;
            m_partialStack.pop();
            m_tagStartMarker = savedStartMarker;
            m_tagEndMarker = savedEndMarker;
            break;
        }
        // There is nothing to print: findTag has already applied a delimiter change. Null is
        // handled before the switch and listed only for completeness.
        case Tag::Comment:
        case Tag::SetDelimiter:
        case Tag::Null:
            lastTagEnd = tag.end;
            break;
        }
    }
    return output;
}

// Finds the next tag starting at or after pos and before endPos, or returns a Null tag. A
// delimiter tag takes effect during the call, so merely scanning a text can change the markers or
// record an error.
Tag Renderer::findTag(const QString &content, int pos, int endPos)
{
    Tag tag;
    const int tagStartPos = content.indexOf(m_tagStartMarker, pos);
    if (tagStartPos == -1 || tagStartPos >= endPos) {
        return tag;
    }
    const int innerStart = tagStartPos + m_tagStartMarker.length();
    const int innerEnd = content.indexOf(m_tagEndMarker, innerStart);
    if (innerEnd == -1) {
        return tag;
    }
    tag.start = tagStartPos;
    // Computed before the tag is interpreted, because a delimiter change below replaces
    // m_tagEndMarker while this tag still ends with the old one.
    tag.end = innerEnd + m_tagEndMarker.length();

    // Type characters followed by a name
    struct NamedKind
    {
        char typeChar;
        Tag::Type type;
        Tag::EscapeMode escapeMode;
    };
    static const NamedKind namedKinds[] = {
            {'#', Tag::SectionStart, Tag::Escape}, {'^', Tag::InvertedSectionStart, Tag::Escape},
            {'/', Tag::SectionEnd, Tag::Escape},   {'>', Tag::Partial, Tag::Escape},
            {'&', Tag::Value, Tag::Unescape},
    };

    // An empty tag such as "{{}}" gives a null character, which fits no kind, and so becomes a
    // value with an empty name.
    const QChar typeChar = innerStart < innerEnd ? content.at(innerStart) : QChar();
    const auto named = std::find_if(std::begin(namedKinds), std::end(namedKinds),
                                    [&](const NamedKind &k) { return typeChar == k.typeChar; });
    if (named != std::end(namedKinds)) {
        tag.type = named->type;
        tag.escapeMode = named->escapeMode;
        tag.key = readTagName(content, innerStart + 1, innerEnd);
    } else if (typeChar == QLatin1Char('!')) {
        tag.type = Tag::Comment;
    } else if (typeChar == QLatin1Char('=')) {
        tag.type = Tag::SetDelimiter;
        // The range leaves out both equals signs: "{{=<% %>=}}" passes on "<% %>".
        readSetDelimiter(content, innerStart + 1, innerEnd - 1);
    } else if (typeChar == QLatin1Char('{')) {
        tag.type = Tag::Value;
        tag.escapeMode = Tag::Raw;
        // In "{{{name}}}" the end marker is found at 7, where the first closing brace is, so the
        // end moves from 9 to 10. In "<%{name}%>" the brace at 7 precedes the marker at 8 and the
        // end stays at 10.
        const int braceEnd = content.indexOf(QLatin1Char('}'), innerStart + 1);
        if (braceEnd == innerEnd) {
            // the brace begins the end marker: the third closing brace belongs to the tag
            tag.end = qMin(tag.end + 1, content.length());
        }
        // without a closing brace inside the tag (custom markers) the name runs to the marker
        tag.key = readTagName(content, innerStart + 1,
                              braceEnd == -1 || braceEnd > innerEnd ? innerEnd : braceEnd);
    } else {
        tag.type = Tag::Value;
        tag.key = readTagName(content, innerStart, innerEnd);
    }

    // Value tags are left out because they print something, so the spaces and line break around
    // them must remain.
    if (tag.type != Tag::Value) {
        markStandAlone(content, tag);
    }
    return tag;
}

// Widens a tag that has only white space beside it to its whole line, so that the line leaves no
// blank one in the output. If other text is found on either side, the tag is returned untouched.
void Renderer::markStandAlone(const QString &content, Tag &tag) const
{
    int indentation = 0;
    int lineStart = tag.start;
    while (lineStart > 0 && content.at(lineStart - 1) != QLatin1Char('\n')) {
        const QChar c = content.at(lineStart - 1);
        if (!c.isSpace()) {
            return;
        }
        // Only space characters count; a tab or carriage return is passed over without adding to
        // the indentation.
        if (c.category() == QChar::Separator_Space) {
            ++indentation;
        }
        --lineStart;
    }
    int lineEnd = tag.end;
    while (lineEnd < content.length() && content.at(lineEnd) != QLatin1Char('\n')) {
        if (!content.at(lineEnd).isSpace()) {
            return;
        }
        ++lineEnd;
    }
    // take the line break too; a last line without one ends at the template's end
    tag.start = lineStart;
    tag.end = qMin(lineEnd + 1, content.length());
    tag.indentation = indentation;
}

void Renderer::readSetDelimiter(const QString &content, int pos, int endPos)
{
    const int openingPos = pos - 1; // the "=" that opened the change
    auto skipSpace = [&]() {
        while (pos < endPos && content.at(pos).isSpace()) {
            ++pos;
        }
    };
    // Returns where the word starts and leaves pos just behind it, so the two together delimit the
    // word.
    auto readWord = [&]() {
        const int wordStart = pos;
        while (pos < endPos && !content.at(pos).isSpace()) {
            ++pos;
        }
        return wordStart;
    };
    skipSpace();
    const int startMarkerPos = readWord();
    const QString startMarker = textBetween(content, startMarkerPos, pos);
    skipSpace();
    const int endMarkerPos = readWord();
    const QString endMarker = textBetween(content, endMarkerPos, pos);

    if (const int i = startMarker.indexOf(QLatin1Char('=')); i != -1) {
        setError(QLatin1String(delimiterError), startMarkerPos + i);
        return;
    }
    if (const int i = endMarker.indexOf(QLatin1Char('=')); i != -1) {
        setError(QLatin1String(delimiterError), endMarkerPos + i);
        return;
    }
    if (startMarker.isEmpty() || endMarker.isEmpty()) {
        // An empty marker would match everywhere and the scan would never move on.
        setError(QLatin1String(delimiterError), openingPos);
        return;
    }
    // Both markers are set only after all checks have passed, so a rejected change leaves the old
    // pair in force.
    m_tagStartMarker = startMarker;
    m_tagEndMarker = endMarker;
}

// Depth counts nested sections of whatever name: in "{{#a}}{{#b}}{{/b}}{{/a}}" it goes from 1 to 2
// and back, and then "/a" is returned. Names are compared only at depth 1; those of inner pairs
// are checked when the inside is rendered.
Tag Renderer::findEndTag(const QString &content, const Tag &tag, int endPos)
{
    int depth = 1;
    int pos = tag.end;
    while (m_errorPos == -1) {
        const Tag next = findTag(content, pos, endPos);
        if (next.type == Tag::Null || m_errorPos != -1) {
            return Tag();
        }
        if (next.type == Tag::SectionStart || next.type == Tag::InvertedSectionStart) {
            ++depth;
        } else if (next.type == Tag::SectionEnd) {
            if (depth == 1) {
                if (next.key != tag.key) {
                    setError(QStringLiteral("Tag start/end key mismatch"), next.start);
                    return Tag();
                }
                return next;
            }
            --depth;
        }
        pos = next.end;
    }
    return Tag();
}

// Skips leading white space and stops at the next, so "{{# items }}" yields "items" and whatever
// follows the first word is ignored.
QString Renderer::readTagName(const QString &content, int pos, int endPos) const
{
    endPos = qMin(endPos, content.length());
    while (pos < endPos && content.at(pos).isSpace()) {
        ++pos;
    }
    const int nameStart = pos;
    while (pos < endPos && !content.at(pos).isSpace()) {
        ++pos;
    }
    return textBetween(content, nameStart, pos);
}

void Renderer::setError(const QString &error, int pos)
{
    Q_ASSERT(!error.isEmpty());
    Q_ASSERT(pos >= 0);
    // The first error wins, as later ones may be mere consequences. A position other than -1 is
    // also what stops the loops, hence the requirement that pos is not negative.
    if (m_errorPos != -1) {
        return;
    }
    m_error = error;
    m_errorPos = pos;
    // An empty name means the position lies in the main template.
    m_errorPartial = m_partialStack.isEmpty() ? QString() : m_partialStack.top();
}

} // namespace Mustache
