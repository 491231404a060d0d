// Renders arbitrary template text against the help pages' variables plus a map, a one-element
// list and a lambda, so that every tag kind meets a value of each sort. (A list of several
// elements would let deeply nested sections multiply the output legitimately.)
#include "Mustache.h"

#include <QVariantHash>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QVariantHash root = [] {
        QVariantHash h;
        h["version"] = "3.0.1";
        h["platform"] = "linux";
        h["linux"] = true;
        h["markup"] = "<b>&amp;\"</b>";
        QVariantMap inner;
        inner["b"] = "deep";
        h["a"] = inner;
        QVariantHash item;
        item["name"] = "one";
        h["items"] = QVariantList{item};
        h["words"] = QStringList{"w"};
        h["zero"] = 0;
        h["upper"] = QVariant::fromValue<Mustache::QtVariantContext::fn_t>(
                [](const QString &text, Mustache::Renderer *renderer, Mustache::Context *context) {
                    return renderer->render(text, 0, text.length(), context).toUpper();
                });
        return h;
    }();

    const QString templ
            = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<int>(size));
    Mustache::QtVariantContext context(root);
    Mustache::Renderer renderer;
    const QString output = renderer.render(templ, &context);
    // an error always comes with a position, and none without
    if (renderer.error().isEmpty() != (renderer.errorPos() == -1)) {
        __builtin_trap();
    }
    (void)output;
    return 0;
}
