// A compact drop-down selector: an arrow button and a label showing the current item's short
// name; a click on either opens a menu of the items' long texts. GUI thread only.
//
// activated() reports the user's choice in the menu only; the owner's setCurrentIndex(),
// addItem() and clear() emit nothing.
#pragma once

#include <QStringList>
#include <QWidget>

#include <memory>

class QAction;
class QActionGroup;
class QMenu;
class QSignalMapper;

namespace Halvorn {

class ClickyLabel;
class NaiveSvgButton;

class ComboThing : public QWidget
{
    Q_OBJECT

public:
    explicit ComboThing(QWidget *parent = nullptr);
    ~ComboThing() override;

    // The current item, -1 while there is none.
    int getCurrentIndex() const { return m_currentIndex; }
    int getCount() const { return m_texts.size(); }
    // The long text (as in the menu) and the short name of item `index`; empty outside the
    // items.
    QString getItemText(int index) const { return m_texts.value(index); }
    QString getItemShortName(int index) const { return m_shortNames.value(index); }

signals:
    // The index the user picked in the menu.
    void activated(int index);

public slots:
    // Removes every item; the label empties and the arrow is disabled.
    void clear();
    void addItem(QString text);
    // The menu shows text; the label shows shortName while the item is current. The first item
    // added becomes current.
    void addItemWithShortName(QString text, QString shortName);
    // Ignored for an index outside the items. Emits nothing.
    void setCurrentIndex(int n);

private slots:
    void buttonClicked();

private:
    ClickyLabel *m_label;
    NaiveSvgButton *m_button;
    std::unique_ptr<QMenu> m_menu; // a top-level pop-up, so owned here rather than by a parent
    QStringList m_texts;
    QStringList m_shortNames;
    QList<QAction *> m_actions;
    int m_currentIndex = -1;
    QSignalMapper *m_mapper;
    QActionGroup *m_group;
};

} // namespace Halvorn
