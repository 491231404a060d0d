// The buttons and labels: what they paint (on the pixels of a grab()), what they emit for real
// mouse and key events, and the drop-down control's menu driven as a user drives it.
#include "GuiTestSupport.h"
#include "QtLeakSuppressions.h"

#include "halvorngui/BlankableSpinBox.h"
#include "halvorngui/BurgerButton.h"
#include "halvorngui/ClickyLabel.h"
#include "halvorngui/ComboThing.h"
#include "halvorngui/DragLabel.h"
#include "halvorngui/NaiveSvgButton.h"
#include "halvorngui/VarnuleLabel.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace Halvorn;

namespace {

// Darkness of a pixel against white, 0 (white) to 1 (black).
double ink(const QImage &image, int x, int y)
{
    return 1.0 - qGray(image.pixel(x, y)) / 255.0;
}

bool near(const QColor &a, const QColor &b, int tolerance = 8)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
            && std::abs(a.blue() - b.blue()) <= tolerance;
}

// Replaces the drag by a counter, so a test can see how often mouse events would start one without
// entering the drag's own event loop. realDragReturns() uses the plain DragLabel for that.
class CountingDragLabel : public DragLabel
{
public:
    int drags = 0;

protected:
    void startDrag() override { ++drags; }
};

ClickyLabel *labelOf(ComboThing &combo)
{
    return combo.findChild<ClickyLabel *>();
}

NaiveSvgButton *arrowOf(ComboThing &combo)
{
    // Looks the button up by object name, so the name given to it inside ComboThing is something
    // these tests depend on. Under another name this returns null, and the callers use the result
    // unchecked.
    return combo.findChild<NaiveSvgButton *>("combobutton");
}

// Runs `action` on the menu once it has popped up, from inside its modal loop.
void onPopup(std::function<void(QMenu *)> action)
{
    // The timer fires in the event loop that the click opens, so onPopup() must be called before
    // the click, and `action` must close the menu, or the click does not return. `action` is
    // captured by copy because the parameter is gone by then; variables it refers to have to
    // outlive the click.
    QTimer::singleShot(0, [action]() {
        QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
        action(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
    });
}

} // namespace

// The tests build their own widgets and share no members; what they have in common is the font and
// style set in initTestCase(). Checks on pixels go through grab(), which needs no visible window,
// while tests that open the menu show the control first.
class WidgetsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName("Varnule GUI Tests");
        QApplication::setFont(GuiTest::designFont());
        // The pixel checks must not depend on the desktop's native style, which would draw buttons
        // its own way.
        QApplication::setStyle("Fusion");
    }

    void iconFittedAndCentred()
    {
        // A 10 by 5 icon in a 20 by 20 button is painted into 10 by 5 pixels, centred.
        NaiveSvgButton button(
                {SvgPathElement("M 0,0 10,0 10,5 0,5 z", Qt::black, Qt::transparent, 0.f)},
                QRectF(0, 0, 10, 5));
        button.setFlat(true);
        button.resize(20, 20);
        // A blank button of the same size and flatness gives the baseline: what the style draws by
        // itself is taken off the icon's ink further down.
        const QImage plainButton = [] {
            QPushButton blank;
            blank.setFlat(true);
            blank.resize(20, 20);
            return blank.grab().toImage();
        }();
        const QImage image = button.grab().toImage();
        double total = 0, sumX = 0, sumY = 0;
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < 20; ++x) {
                // Ink beyond the button's own drawing, as a share of what black would add.
                const double base = ink(plainButton, x, y);
                // Scaled by the ink that is still possible: on a ground of 0.1, black adds 0.9 and
                // counts as 1. A fully covered pixel thus adds 1, and total becomes the icon's
                // area in pixels.
                const double v = std::max(0.0, (ink(image, x, y) - base) / (1.0 - base));
                total += v;
                sumX += v * (x + 0.5);
                sumY += v * (y + 0.5);
                if (v > 0.05) {
                    // The icon takes ten columns from x = 5. Its height of 5 is centred at (20 -
                    // 5) / 2 = 7.5, so rows 7 and 12 are half covered and belong to the allowed
                    // range.
                    QVERIFY2(x >= 5 && x < 15 && y >= 7 && y < 13,
                             qPrintable(QString("ink at %1,%2").arg(x).arg(y)));
                }
            }
        }
        // 10 * 5 = 50 pixels of ink. The sums divided by total give the centre of gravity, which
        // must be the button's centre, 10; the 0.5 added to x and y above stands for the middle of
        // a pixel.
        QVERIFY2(std::fabs(total - 50) < 3, qPrintable(QString::number(total)));
        QVERIFY(std::fabs(sumX / total - 10) < 0.2);
        QVERIFY(std::fabs(sumY / total - 10) < 0.2);
    }

    void iconColours_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("inverted");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("plain") << true << false << QColor(Qt::black);
        QTest::newRow("inverted") << true << true << QColor("#f0f0f0");
        QTest::newRow("disabled is grey") << false << false << QColor(Qt::gray);
        QTest::newRow("disabled wins over inverted") << false << true << QColor(Qt::gray);
    }

    void iconColours()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, inverted);
        QFETCH(QColor, colour);
        NaiveSvgButton button(
                {SvgPathElement("M 0,0 10,0 10,10 0,10 z", Qt::black, Qt::black, 1.f)},
                QRectF(0, 0, 10, 10));
        button.resize(40, 40);
        button.setEnabled(enabled);
        button.setInverted(inverted);
        QVERIFY(near(button.grab().toImage().pixelColor(20, 20), colour, 1));
    }

    void setPathRepaintsWithTheNewIcon()
    {
        NaiveSvgButton button(
                {SvgPathElement("M 0,0 10,0 10,10 0,10 z", Qt::black, Qt::black, 1.f)},
                QRectF(0, 0, 10, 10));
        button.resize(40, 40);
        button.setPath({SvgPathElement("M 0,0 10,0 10,10 0,10 z", Qt::red, Qt::red, 1.f)},
                       QRectF(0, 0, 10, 10));
        QVERIFY(near(button.grab().toImage().pixelColor(20, 20), Qt::red, 1));
    }

    void burgerColours_data()
    {
        // Style 0 draws bars and style 1 dots. In the rows below, checking or highlighting the
        // button replaces the colour set by setColour() with white.
        QTest::addColumn<int>("style");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("highlighted");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("bars") << 0 << false << false << QColor(Qt::red);
        QTest::newRow("bars checked") << 0 << true << false << QColor(Qt::white);
        QTest::newRow("bars highlighted") << 0 << false << true << QColor(Qt::white);
        QTest::newRow("dots") << 1 << false << false << QColor(Qt::red);
        QTest::newRow("dots checked") << 1 << true << false << QColor(Qt::white);
    }

    void burgerColours()
    {
        QFETCH(int, style);
        QFETCH(bool, checked);
        QFETCH(bool, highlighted);
        QFETCH(QColor, colour);
        BurgerButton button;
        // Must precede setChecked(), which a button that is not checkable ignores.
        button.setCheckable(true);
        button.setFlat(true);
        button.resize(30, 30);
        button.setColour(Qt::red);
        button.setBurgerStyle(style);
        button.setChecked(checked);
        button.setHighlighted(highlighted);
        const QImage image = button.grab().toImage();
        // W2 = 15, H2 = 14; the middle bar, or the middle dot, covers (13..16, 13..14). The
        // top bar runs at y = 14 - 14/3; dots sit only on the centre line.
        const auto at = [&](int x, int y) {
            return qPrintable(
                    QString("%1,%2: %3").arg(x).arg(y).arg(image.pixelColor(x, y).name()));
        };
        QVERIFY2(near(image.pixelColor(15, 14), colour), at(15, 14));
        QVERIFY2(near(image.pixelColor(10, 14), colour), at(10, 14));
        // (15,9) lies on the top bar, whose y is 14 - 14 / 3 = 10 in whole numbers, and (12,14)
        // lies between two dots. Bars must have the colour at both points and dots at neither, so
        // the comparison with style turns the expectation round.
        QVERIFY2(near(image.pixelColor(15, 9), colour) == (style == 0), at(15, 9));
        QVERIFY2(near(image.pixelColor(12, 14), colour) == (style == 0), at(12, 14));
    }

    void logotypeSizeAndPlacement()
    {
        VarnuleLabel strip;
        QCOMPARE(strip.sizeHint(), QSize(55, 334));
        strip.resize(strip.sizeHint());
        // Gives the first and last row with a dark pixel. Without any, top is the image height and
        // bottom is -1, and the range checks below fail. Lighter pixels, such as pale edges, do
        // not count.
        const auto inkRows = [](const QImage &image) {
            int top = image.height(), bottom = -1;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    if (qGray(image.pixel(x, y)) < 60) {
                        top = std::min(top, y);
                        bottom = std::max(bottom, y);
                    }
                }
            }
            return std::pair{top, bottom};
        };
        // The outline reads upwards from 20 pixels above the bottom edge.
        auto [top, bottom] = inkRows(strip.grab().toImage());
        QVERIFY2(bottom < 334 - 20 && bottom > 334 - 20 - 10, qPrintable(QString::number(bottom)));
        QVERIFY2(top >= 4 && top < 40, qPrintable(QString::number(top)));
        // The widget keeps its height of 334, so the outline alone moves: its last row goes from
        // somewhere in 305 to 313 to somewhere in 313 to 321. The size hint includes the pad and
        // shrinks by 20 - 12 = 8, from 334 to 326.
        strip.setBottomPad(12);
        std::tie(top, bottom) = inkRows(strip.grab().toImage());
        QVERIFY2(bottom < 334 - 12 && bottom > 334 - 12 - 10, qPrintable(QString::number(bottom)));
        QCOMPARE(strip.sizeHint(), QSize(55, 326));
    }

    void logotypeColours()
    {
        VarnuleLabel strip;
        strip.resize(strip.sizeHint());
        strip.setFillColour(Qt::red);
        strip.setStrokeColour(Qt::blue);
        const QImage image = strip.grab().toImage();
        int red = 0, blue = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // near() adds 0 or 1. With a tolerance of 2, pixels blended at the edge between
                // the colours do not count, so the totals stand for practically full coverage.
                red += near(c, Qt::red, 2);
                blue += near(c, Qt::blue, 2);
            }
        }
        QVERIFY2(red > 500 && blue > 500, qPrintable(QString("%1 %2").arg(red).arg(blue)));
    }

    void comboFreshAndFirstItem()
    {
        ComboThing combo;
        QCOMPARE(combo.getCurrentIndex(), -1);
        QVERIFY(!arrowOf(combo)->isEnabled());
        QVERIFY(labelOf(combo)->text().isEmpty());
        // The first item becomes current by itself. The label shows the short name, while
        // getItemText() keeps the full text, the one the menu lists.
        combo.addItemWithShortName("Finer (V3) engine", "Finer");
        combo.addItem("Faster");
        QVERIFY(arrowOf(combo)->isEnabled());
        QCOMPARE(labelOf(combo)->text(), QString("Finer"));
        QCOMPARE(combo.getCurrentIndex(), 0);
        QCOMPARE(combo.getCount(), 2);
        QCOMPARE(combo.getItemText(0), QString("Finer (V3) engine"));
        QCOMPARE(combo.getItemShortName(0), QString("Finer"));
        QCOMPARE(combo.getItemText(2), QString());
        const QList<QAction *> actions = combo.findChildren<QAction *>();
        QCOMPARE(actions.size(), 0); // the menu is no child: it is a top-level pop-up
    }

    void comboOwnerIndexChanges()
    {
        ComboThing combo;
        QSignalSpy activated(&combo, &ComboThing::activated);
        combo.addItemWithShortName("Long one", "one");
        combo.addItemWithShortName("Long two", "two");
        combo.addItemWithShortName("Long three", "three");
        // 3 is one past the last index. An index out of range is ignored and leaves item 0
        // current; even -1, which getCurrentIndex() returns for an empty control, does not clear
        // the choice.
        for (int bad : {5, 3, -1}) {
            combo.setCurrentIndex(bad);
            QCOMPARE(combo.getCurrentIndex(), 0);
            QCOMPARE(labelOf(combo)->text(), QString("one"));
        }
        combo.setCurrentIndex(2);
        QCOMPARE(labelOf(combo)->text(), QString("three"));
        // activated stands for a choice made by the user. Changes through setCurrentIndex(), and
        // clear() further down, stay silent, so an owner can set the index from its own state
        // without setting off its handler.
        QCOMPARE(activated.count(), 0);

        combo.clear();
        QCOMPARE(combo.getCurrentIndex(), -1);
        QVERIFY(labelOf(combo)->text().isEmpty());
        QVERIFY(!arrowOf(combo)->isEnabled());
        combo.setCurrentIndex(0);
        QCOMPARE(combo.getCurrentIndex(), -1);
        QCOMPARE(activated.count(), 0);
    }

    void comboMenuChoice()
    {
        ComboThing combo;
        QSignalSpy activated(&combo, &ComboThing::activated);
        // Added and cleared before the real items: the texts collected below show that clear()
        // empties the menu as well, and the index 1 for the second item shows that counting starts
        // afresh.
        combo.addItem("stale");
        combo.clear();
        combo.addItemWithShortName("Automatic choice", "Auto");
        combo.addItemWithShortName("The second item, long", "Second");
        combo.show();
        QVERIFY(QTest::qWaitForWindowExposed(&combo));

        QStringList shown;
        QList<bool> checked;
        QPoint menuAt;
        onPopup([&](QMenu *menu) {
            menuAt = menu->pos();
            for (QAction *a : menu->actions()) {
                shown << a->text();
                checked << a->isChecked();
            }
            // With nothing highlighted, the first Down goes to the first entry and the second Down
            // to the next one, so Return chooses index 1.
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
        });
        QTest::mouseClick(arrowOf(combo), Qt::LeftButton);

        QCOMPARE(shown, (QStringList{"Automatic choice", "The second item, long"}));
        QCOMPARE(checked, (QList<bool>{true, false}));
        QCOMPARE(activated.count(), 1);
        QCOMPARE(activated.at(0).at(0).toInt(), 1);
        QCOMPARE(combo.getCurrentIndex(), 1);
        QCOMPARE(labelOf(combo)->text(), QString("Second"));

        // A click on the label opens the menu too; Escape chooses nothing.
        bool opened = false;
        onPopup([&](QMenu *menu) {
            opened = true;
            QCOMPARE(menu->actions().at(1)->isChecked(), true);
            QCOMPARE(menu->actions().at(0)->isChecked(), false);
            QTest::keyClick(menu, Qt::Key_Escape);
        });
        QTest::mouseClick(labelOf(combo), Qt::LeftButton);
        // Without this flag a click that opened no menu would go unnoticed, since the checks
        // inside the lambda would not run.
        QVERIFY(opened);
        QCOMPARE(activated.count(), 1);
    }

    void comboMenuDiesWithTheControl()
    {
        // QPointer turns null when the object it watches is deleted. The menu is no child of the
        // control, as comboFreshAndFirstItem() shows, so Qt's parent ownership does not delete it
        // when the inner block ends; the control has to.
        QPointer<QMenu> menu;
        {
            ComboThing combo;
            combo.addItem("one");
            combo.show();
            onPopup([&](QMenu *popup) {
                menu = popup;
                popup->close();
            });
            QTest::mouseClick(arrowOf(combo), Qt::LeftButton);
            QVERIFY(menu);
        }
        QVERIFY(!menu);
    }

    void dragData()
    {
        // The blank and the # test the way to a URL and back: read as plain URL text, the # would
        // start a fragment and cut the file name off there.
        const QString path = "/tmp/some folder/b\xc3\xa4r #1.wav";
        const std::unique_ptr<QMimeData> data
                = DragLabel::makeDragData(QString::fromUtf8(path.toLatin1()));
        QCOMPARE(data->urls().size(), 1);
        QVERIFY(data->urls().at(0).isLocalFile());
        QCOMPARE(data->urls().at(0).toLocalFile(), QString::fromUtf8(path.toLatin1()));
    }

    void dragStartsAtTheManhattanDistance_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("dx");
        QTest::addColumn<int>("dy");
        QTest::addColumn<bool>("released");
        QTest::addColumn<int>("drags");
        // The rows are worked out from the platform's setting. With a setting of 10, 9 is too
        // short and 10 enough; 5 across and 5 down also make 10, though the straight line is about
        // 7. d - d / 2 keeps the sum at d for an odd setting.
        const int d = QApplication::startDragDistance();
        QTest::newRow("short of the distance") << "/tmp/a.wav" << d - 1 << 0 << false << 0;
        QTest::newRow("horizontal") << "/tmp/a.wav" << d << 0 << false << 1;
        QTest::newRow("horizontal plus vertical")
                << "/tmp/a.wav" << d / 2 << d - d / 2 << false << 1;
        QTest::newRow("empty path") << "" << 5 * d << 5 * d << false << 0;
        QTest::newRow("after release") << "/tmp/a.wav" << 5 * d << 0 << true << 0;
    }

    void dragStartsAtTheManhattanDistance()
    {
        QFETCH(QString, path);
        QFETCH(int, dx);
        QFETCH(int, dy);
        QFETCH(bool, released);
        QFETCH(int, drags);
        CountingDragLabel label;
        label.resize(200, 40);
        label.setFilePath(path);
        const QPoint press(20, 10);
        QTest::mousePress(&label, Qt::LeftButton, Qt::NoModifier, press);
        // The move sent below still reports the left button as held, even after this release, so
        // in the release row only what the label itself remembers can stop the drag.
        if (released) {
            QTest::mouseRelease(&label, Qt::LeftButton, Qt::NoModifier, press);
        }
        // QTest::mouseMove cannot hold a button on a widget that is not shown; send the event.
        QMouseEvent move(QEvent::MouseMove, QPointF(press + QPoint(dx, dy)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&label, &move);
        QCOMPARE(label.drags, drags);
    }

    void dragNeedsTheLeftButtonHeld()
    {
        CountingDragLabel label;
        label.setFilePath("/tmp/a.wav");
        QTest::mousePress(&label, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        // The move goes 55 pixels from the press and a path is set, so what keeps the drag from
        // starting is that the event reports the right button as held, not the left.
        QMouseEvent move(QEvent::MouseMove, QPointF(60, 5), Qt::NoButton, Qt::RightButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&label, &move);
        QCOMPARE(label.drags, 0);
    }

    void realDragReturns()
    {
        // The drag itself, as far as the platform runs one: it must come back.
        DragLabel label;
        label.setFilePath("/tmp/a.wav");
        label.show();
        QTest::mousePress(&label, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        QMouseEvent move(QEvent::MouseMove, QPointF(60, 5), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        // Runs DragLabel's own startDrag(). There is nothing to compare afterwards: the failure
        // this looks for is a hang.
        QApplication::sendEvent(&label, &move);
        QTest::mouseRelease(&label, Qt::LeftButton, Qt::NoModifier, QPoint(60, 5));
    }

    // Pictures of every widget for a person to look at: plain, disabled and inverted on a dark
    // ground; the open drop-down menu; bars and dots; the logotype strip in two colourings.
    void gallery()
    {
        // VNA_GALLERY_DIR must be defined as a string when this is compiled. Nothing below
        // compares pictures; the test fails if a file cannot be written or the page does not show.
        const QString folder = QString(VNA_GALLERY_DIR);
        QVERIFY(QDir().mkpath(folder));
        const auto save = [&](QWidget *w, const QString &name) {
            const QString file = folder + "/" + name + ".png";
            // Inside a lambda a failing QVERIFY2 marks the test as failed but returns from the
            // lambda alone, so the remaining pictures are still attempted.
            QVERIFY2(w->grab().save(file), qPrintable(file));
        };

        const QList<SvgPathElement> play{SvgPathElement(
                "M 160,292.36218 L 160,492.36218 L 160,692.36218 L 560,492.36218 L 160,292.36218 z",
                Qt::black, Qt::black, 1.f)};
        const QList<SvgPathElement> loop{
                SvgPathElement(
                        "M 477.13042,309.34744 A 178.57143,178.57143 0 1 1 314.71814,303.2922",
                        Qt::transparent, Qt::black, 65.f),
                SvgPathElement(
                        "M 230.19332,254.81801 L 322.96474,400.05635 L 415.54572,261.30429 L "
                        "230.19332,254.81801 z",
                        Qt::black, Qt::black, 1.f)};
        const QList<SvgPathElement> rewind{
                SvgPathElement("m 11.428852,7 0,10 -8,-5 z", Qt::black, Qt::black, 1.f),
                SvgPathElement("m 19.464181,7 0,10 -8,-5 z", Qt::black, Qt::black, 1.f)};
        QList<SvgPathElement> ping;
        // Both control points of these cubics equal the end point, so the curves are straight
        // lines: four strokes, left, top, right and bottom, around an open centre.
        for (const char *d :
             {"M 8.352,23 C 20,23 20,23 20,23", "M 25,18 C 25,6.3519998 25,6.3519998 25,6.3519998",
              "M 30,23 C 41.648,23 41.648,23 41.648,23", "M 25,39.648 C 25,28 25,28 25,28"}) {
            ping << SvgPathElement(d, Qt::transparent, Qt::black, 4.f);
        }
        struct Icon
        {
            QList<SvgPathElement> elements;
            QRectF viewBox;
        };
        const QList<Icon> icons{{rewind, QRectF(3, 6, 18, 12)},
                                {play, QRectF(0, 231, 620, 520)},
                                {loop, QRectF(170, 250, 430, 430)},
                                {ping, QRectF(6.2, 6, 38, 38)}};

        QWidget page;
        page.setAutoFillBackground(true);
        QGridLayout *grid = new QGridLayout(&page);
        const QStringList rows{"plain", "disabled", "inverted"};
        for (int r = 0; r < rows.size(); ++r) {
            // The layouts hand these widgets to page, which deletes them as its children. The
            // object name limits the style sheet to this widget; without the selector the
            // background would pass down to the buttons and labels.
            QWidget *ground = new QWidget;
            ground->setObjectName("ground");
            if (rows[r] == "inverted") {
                ground->setStyleSheet("#ground { background: #1b3d61; }");
            }
            QHBoxLayout *row = new QHBoxLayout(ground);
            QLabel *name = new QLabel(rows[r]);
            name->setMinimumWidth(70);
            if (rows[r] == "inverted") {
                name->setStyleSheet("color: #f0f0f0;");
            }
            row->addWidget(name);
            for (const Icon &icon : icons) {
                NaiveSvgButton *b = new NaiveSvgButton(icon.elements, icon.viewBox);
                b->setFixedSize(40, 32);
                b->setFlat(rows[r] == "inverted");
                b->setEnabled(rows[r] != "disabled");
                b->setInverted(rows[r] == "inverted");
                row->addWidget(b);
            }
            for (int style : {0, 1}) {
                for (bool checked : {false, true}) {
                    BurgerButton *burger = new BurgerButton;
                    burger->setFixedSize(32, 32);
                    burger->setCheckable(true);
                    burger->setChecked(checked);
                    burger->setFlat(true);
                    burger->setColour(QColor("#21add6"));
                    burger->setBurgerStyle(style);
                    burger->setEnabled(rows[r] != "disabled");
                    row->addWidget(burger);
                }
            }
            grid->addWidget(ground, r, 0, 1, 2);
        }

        ComboThing *combo = new ComboThing;
        combo->addItemWithShortName("Finer (V3): the higher quality engine", "Finer");
        combo->addItemWithShortName("Faster (V2): lighter on the processor", "Faster");
        combo->addItem("Automatic");
        grid->addWidget(new QLabel("Engine: "), 3, 0);
        grid->addWidget(combo, 3, 1);
        ComboThing *empty = new ComboThing;
        grid->addWidget(new QLabel("Empty: "), 4, 0);
        grid->addWidget(empty, 4, 1);
        DragLabel *drag = new DragLabel;
        drag->setText("Drag me out");
        drag->setFilePath("/tmp/out.wav");
        grid->addWidget(new QLabel("Drag label: "), 5, 0);
        grid->addWidget(drag, 5, 1);
        ClickyLabel *clicky = new ClickyLabel("Click me");
        grid->addWidget(new QLabel("Clicky label: "), 6, 0);
        grid->addWidget(clicky, 6, 1);

        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        save(&page, "widgets");

        onPopup([&](QMenu *menu) {
            save(menu, "combo-menu");
            QTest::keyClick(menu, Qt::Key_Escape);
        });
        QTest::mouseClick(arrowOf(*combo), Qt::LeftButton);

        VarnuleLabel strip;
        strip.resize(strip.sizeHint());
        strip.setStyleSheet(
                "QLabel { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #2d649f, "
                "stop:1 #21add6); }");
        save(&strip, "logotype-day");
        VarnuleLabel dark;
        dark.setFillColour(QColor("#1d4066"));
        dark.setStrokeColour(QColor("#f0f0f0"));
        // The pad is part of the size hint, so it has to be set before resize() asks for it: 326
        // high instead of 334.
        dark.setBottomPad(12);
        dark.resize(dark.sizeHint());
        save(&dark, "logotype-dark");
    }

    // Blank, the box draws neither its value nor its suffix and keeps its value and its size;
    // a value set meanwhile stays unseen.
    void blankBoxShowsNothing()
    {
        const auto box = [](double value, const QString &suffix) {
            auto b = std::make_unique<BlankableSpinBox>();
            b->setRange(0.01, 9999);
            b->setDecimals(4);
            b->setValue(value);
            b->setSuffix(suffix);
            b->setFixedSize(160, 30);
            return b;
        };
        const auto duration = box(1.5, " sec");
        const auto tempo = box(7, " bpm");
        const QSize size = duration->sizeHint();
        const QImage shown = duration->grab().toImage();
        QCOMPARE(duration->text(), QString("1.5000 sec"));

        duration->setBlank(true);
        tempo->setBlank(true);
        QSignalSpy changed(duration.get(), qOverload<double>(&QDoubleSpinBox::valueChanged));
        duration->setValue(2.25);
        // Listeners still hear of a value set while the box is blank; blanking changes what is
        // shown, not what is held.
        QCOMPARE(changed.count(), 1);
        QVERIFY(duration->isBlank());
        QCOMPARE(duration->text(), QString());
        QCOMPARE(duration->value(), 2.25);
        QCOMPARE(duration->sizeHint(), size);
        const QImage blank = duration->grab().toImage();
        QVERIFY(blank != shown);
        // The boxes differ in value and suffix but not in size, so equal pictures mean that no
        // trace of either is drawn.
        QVERIFY(blank == tempo->grab().toImage());

        duration->setBlank(false);
        QCOMPARE(duration->text(), QString("2.2500 sec"));
    }

    // What the user does to a blank box shows its number: a step (from the kept value), a
    // typed key, Return; moving the focus on does not.
    void blankBoxShowsWhatTheUserEdits_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("blank");
        QTest::addColumn<QString>("text");
        // The box starts at 2. One step up gives 3; Page Down takes ten steps, to -8, and is held
        // at the minimum 0.01; the digit 5 goes in after the 2 and makes 25.
        QTest::newRow("up") << int(Qt::Key_Up) << false << "3.0000 sec";
        QTest::newRow("page down") << int(Qt::Key_PageDown) << false << "0.0100 sec";
        QTest::newRow("digit") << int(Qt::Key_5) << false << "25.0000 sec";
        QTest::newRow("return") << int(Qt::Key_Return) << false << "2.0000 sec";
        // Tab leaves the box and Shift types nothing, so both keep it blank and text() stays
        // empty.
        QTest::newRow("tab") << int(Qt::Key_Tab) << true << "";
        QTest::newRow("shift") << int(Qt::Key_Shift) << true << "";
    }

    void blankBoxShowsWhatTheUserEdits()
    {
        QFETCH(int, key);
        QFETCH(bool, blank);
        QFETCH(QString, text);
        BlankableSpinBox box;
        box.setRange(0.01, 9999);
        box.setDecimals(4);
        box.setSuffix(" sec");
        box.setValue(2);
        box.setBlank(true);
        // The cursor after the first digit, where a click on the number would put it.
        box.findChild<QLineEdit *>()->setCursorPosition(1);
        QTest::keyClick(&box, Qt::Key(key));
        QCOMPARE(box.isBlank(), blank);
        QCOMPARE(box.text(), text);
    }

    void clickyLabelButtons_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("clicks");
        QTest::newRow("left") << int(Qt::LeftButton) << 1;
        QTest::newRow("right") << int(Qt::RightButton) << 0;
        QTest::newRow("middle") << int(Qt::MiddleButton) << 0;
    }

    void clickyLabelButtons()
    {
        QFETCH(int, button);
        QFETCH(int, clicks);
        ClickyLabel label("label");
        QSignalSpy clicked(&label, &ClickyLabel::clicked);
        QTest::mouseClick(&label, Qt::MouseButton(button));
        // Press and release are sent to the label whichever button is used, so for right and
        // middle the count of 0 comes from the label's own choice of button.
        QCOMPARE(clicked.count(), clicks);
    }
};

// The widgets need the QApplication that this macro creates. The .moc file is included because the
// Q_OBJECT class is declared in a .cpp file and gets its meta-object code from there.
QTEST_MAIN(WidgetsTest)
#include "WidgetsTest.moc"
