/*
 * Keeps the items in three parallel lists (texts, short names, menu actions), where an item's
 * position is its index. A click on the label or the arrow opens the menu; the chosen action goes
 * through the signal mapper, which turns it into that index. The index then reaches
 * setCurrentIndex() and activated(). Additions and clear() must keep the lists in step.
 */
#include "ComboThing.h"

#include "ClickyLabel.h"
#include "NaiveSvgButton.h"

#include <QAction>
#include <QActionGroup>
#include <QGridLayout>
#include <QMenu>
#include <QSignalMapper>

namespace Halvorn {

ComboThing::ComboThing(QWidget *parent)
    : QWidget(parent)
    , m_label(new ClickyLabel)
    , m_button(new NaiveSvgButton({SvgPathElement("M 3,5 13,5 8,10 z", QColor(Qt::black),
                                                  QColor(Qt::transparent), 1.0f)},
                                  QRectF(3, 5, 10, 5)))
    , m_menu(std::make_unique<QMenu>())
    , m_mapper(new QSignalMapper(this))
    , m_group(new QActionGroup(this))
{
    QGridLayout *layout = new QGridLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setLayout(layout);

    layout->addWidget(m_label, 0, 1);
    connect(m_label, &ClickyLabel::clicked, this, &ComboThing::buttonClicked);

    m_button->setObjectName("combobutton");
    m_button->setMaximumWidth(20);
    m_button->setMaximumHeight(20);
    m_button->setFlat(true);
    layout->addWidget(m_button, 0, 0);
    connect(m_button, &QPushButton::clicked, this, &ComboThing::buttonClicked);
    m_button->setEnabled(false);

    layout->setColumnStretch(1, 10);

    // Slots run in the order of connection, so getCurrentIndex() already gives the new item when a
    // listener hears activated().
    connect(m_mapper, &QSignalMapper::mappedInt, this, &ComboThing::setCurrentIndex);
    connect(m_mapper, &QSignalMapper::mappedInt, this, &ComboThing::activated);
}

ComboThing::~ComboThing() = default;

void ComboThing::addItem(QString text)
{
    addItemWithShortName(text, text);
}

void ComboThing::addItemWithShortName(QString text, QString shortName)
{
    // The index must be set before the check mark below is worked out, so that the first item,
    // also after clear(), starts out checked.
    if (m_texts.isEmpty()) {
        m_label->setText(shortName);
        m_currentIndex = 0;
    }
    const int index = m_texts.size();
    QAction *action = m_menu->addAction(text);
    action->setCheckable(true);
    action->setChecked(index == m_currentIndex);
    m_group->addAction(action);
    connect(action, &QAction::triggered, m_mapper, qOverload<>(&QSignalMapper::map));
    m_mapper->setMapping(action, index);

    m_texts.push_back(text);
    m_shortNames.push_back(shortName);
    m_actions.push_back(action);
    m_button->setEnabled(true);
}

void ComboThing::setCurrentIndex(int n)
{
    if (n < 0 || n >= m_texts.size()) {
        return;
    }
    m_label->setText(m_shortNames[n]);
    // The exclusive group unchecks the previous action. setChecked() does not emit triggered(), so
    // the mapper stays idle and the owner's call is not reported as a choice.
    m_actions[n]->setChecked(true);
    m_currentIndex = n;
}

void ComboThing::clear()
{
    // The actions die with the menu's clear(); the mapper and the group drop them as they go.
    m_menu->clear();
    m_label->setText(QString());
    m_texts.clear();
    m_shortNames.clear();
    m_actions.clear();
    m_button->setEnabled(false);
    m_currentIndex = -1;
}

void ComboThing::buttonClicked()
{
    if (m_texts.isEmpty()) {
        return; // the label can be clicked before there is anything to choose
    }
    // Blocks until the menu closes; the menu opens below the middle of the arrow, even for a click
    // on the label.
    m_menu->exec(m_button->mapToGlobal(QPoint(m_button->width() / 2, m_button->height())));
}

} // namespace Halvorn
