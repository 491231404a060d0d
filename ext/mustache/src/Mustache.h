// A Mustache template renderer on Qt strings and variants.
//
// Templates are text with tags between markers (by default "{{" and "}}"):
//   {{name}}          a value, HTML-escaped (& < > and the double quote become entities)
//   {{{name}}}        a value, inserted as it is
//   {{& name}}        a value with the four entities turned back into characters
//   {{#name}}..{{/name}}  a section: repeated for each element of a list, evaluated by a lambda,
//                     shown once for any other value that is not false, skipped otherwise
//   {{^name}}..{{/name}}  an inverted section: shown only when the value is false or missing
//   {{> name}}        a partial, taken from the context's partial resolver
//   {{! text}}        a comment
//   {{=<% %>=}}       new markers for the rest of the template
// Names may be dotted paths ("a.b") and "." names the current element. A tag other than a value
// that stands alone on its line takes the whole line with it, so section and comment lines
// leave no blank lines behind.
//
// Rendering never throws: the renderer records the first error (its text, the index in the
// template being rendered at which it was found and the partial being rendered) and returns the
// output produced before it. Rendering ends on every input.
//
// Threads: a renderer and a context belong to one thread at a time.
#pragma once

#include <QStack>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace Mustache {

class Renderer;
class Context;

// Supplies the template text of a partial by name.
class PartialResolver
{
public:
    virtual ~PartialResolver();
    virtual QString getPartial(const QString &name) = 0;
};

// One tag found in a template.
struct Tag
{
    enum Type {
        Null = 0, // no further tag
        Value = 1,
        SectionStart = 2,
        InvertedSectionStart = 3,
        SectionEnd = 4,
        Partial = 5,
        Comment = 6,
        SetDelimiter = 7
    };
    enum EscapeMode { Escape = 0, Unescape = 1, Raw = 2 };

    Type type = Null;
    QString key;                    // empty for comments and delimiter changes
    int start = 0;                  // index of the start marker's first character
    int end = 0;                    // index one past the end marker's last character
    EscapeMode escapeMode = Escape; // value tags only
    int indentation = 0;            // stand-alone tags: spaces before the tag on its line
};

// Where a template's values come from. The context is a stack: sections push the value they
// repeat over and pop it afterwards, so the stack returns to its depth after every section.
class Context
{
public:
    explicit Context(PartialResolver *resolver = nullptr);
    virtual ~Context();
    Context(const Context &) = delete;
    Context &operator=(const Context &) = delete;

    virtual QString stringValue(const QString &key) const = 0;
    virtual bool isFalse(const QString &key) const = 0;
    virtual int listCount(const QString &key) const = 0;
    // index -1 pushes the whole value
    virtual void push(const QString &key, int index = -1) = 0;
    virtual void pop() = 0;
    virtual bool canEval(const QString &key) const = 0;
    virtual QString eval(const QString &key, const QString &text, Renderer *renderer) = 0;

    // The partial's template text, or empty without a resolver.
    QString partialValue(const QString &key) const;
    PartialResolver *partialResolver() const { return m_partialResolver; }

private:
    PartialResolver *m_partialResolver; // not owned; may be null
};

// A context over nested QVariantMap, QVariantHash and QVariantList values.
class QtVariantContext : public Context
{
public:
    // A lambda section: called with the section's unrendered text, the renderer and the
    // context; what it returns takes the section's place.
    typedef std::function<QString(const QString &, Renderer *, Context *)> fn_t;

    explicit QtVariantContext(const QVariant &root, PartialResolver *resolver = nullptr);

    QString stringValue(const QString &key) const override;
    bool isFalse(const QString &key) const override;
    int listCount(const QString &key) const override;
    void push(const QString &key, int index = -1) override;
    void pop() override;
    bool canEval(const QString &key) const override;
    QString eval(const QString &key, const QString &text, Renderer *renderer) override;

    // The value of a key: "." is the top of the stack; otherwise the dotted path is looked up
    // in each level from the top down, and the first value that is not null wins.
    QVariant value(const QString &key) const;

private:
    QStack<QVariant> m_contextStack; // the root at the bottom
};

class Renderer
{
public:
    Renderer();

    // Renders a whole template with the default markers; clears the error first.
    QString render(const QString &templateString, Context *context);

    // The first error of the last render, empty when there was none.
    QString error() const { return m_error; }
    // The index at which it was found in the template being rendered (the partial's text when
    // errorPartial() is not empty); -1 when there was no error.
    int errorPos() const { return m_errorPos; }
    QString errorPartial() const { return m_errorPartial; }

    // Renders the range startPos .. endPos of a template with the markers in force; sections
    // and partials come here recursively.
    QString render(const QString &templateString, int startPos, int endPos, Context *context);

    // The next tag whose start lies in pos .. endPos (a tag of type Null when there is none).
    // A delimiter change takes effect here.
    Tag findTag(const QString &content, int pos, int endPos);
    // The end tag that closes the section opened by tag.
    Tag findEndTag(const QString &content, const Tag &tag, int endPos);
    // The first word between pos and endPos, blanks around it skipped.
    QString readTagName(const QString &content, int pos, int endPos) const;
    // Records an error (the first one only).
    void setError(const QString &error, int pos);

private:
    void readSetDelimiter(const QString &content, int pos, int endPos);
    void markStandAlone(const QString &content, Tag &tag) const;

    QStack<QString> m_partialStack; // partials being rendered, innermost last
    QString m_error;
    int m_errorPos = -1;
    QString m_errorPartial;
    QString m_tagStartMarker;
    QString m_tagEndMarker;
    QString m_defaultTagStartMarker;
    QString m_defaultTagEndMarker;
};

// The entry for key in a map, or in the value converted to a hash; null when missing.
QVariant variantMapValue(const QVariant &value, const QString &key);
// The value at a path of keys through nested maps; null when any step is missing.
QVariant variantMapValueForKeyPath(const QVariant &value, const QStringList &keyPath);

} // namespace Mustache

Q_DECLARE_METATYPE(Mustache::QtVariantContext::fn_t)
