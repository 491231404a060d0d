#include "GuiTestSupport.h"
#include "QtLeakSuppressions.h"

#include "base/Debug.h"
#include "halvorngui/NaiveSvgPainter.h"
#include "halvorngui/ScaledSize.h"

#include <QApplication>
#include <QtTest>

using namespace Halvorn;

class SvgPainterTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName("Varnule GUI Tests");
        getDebug() << "painter tests start" << Qt::endl;
        m_log.newLines();
    }

    void triangle()
    {
        NaiveSvgPainter painter(
                {SvgPathElement("M 3,5 13,5 8,10 z", Qt::black, Qt::transparent, 1.f)},
                QRectF(3, 5, 10, 5));
        const QPainterPath &p = painter.getPaths().at(0);
        QCOMPARE(p.elementCount(), 4);
        QCOMPARE(QPointF(p.elementAt(0)), QPointF(3, 5));
        QCOMPARE(QPointF(p.elementAt(3)), QPointF(3, 5));
        QVERIFY(m_log.newLines().isEmpty());
    }

private:
    GuiTest::DebugLogReader m_log;
};

QTEST_MAIN(SvgPainterTest)
#include "SvgPainterTest.moc"
