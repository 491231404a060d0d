// A number box that can show nothing: for a value that stands for nothing yet, such as the
// tempo or the duration of a file that is not loaded. The box keeps its value all the while
// (the owner may go on setting it), and its size stays that of the box showing a number.
//
// The box shows its number again when the owner says so, or as soon as the user steps it or
// types into it: what the user edits must be seen.
#pragma once

#include <QDoubleSpinBox>

namespace Halvorn {

class BlankableSpinBox : public QDoubleSpinBox
{
public:
    explicit BlankableSpinBox(QWidget *parent = nullptr);

    // Shows nothing (true) or the value with its prefix and suffix (false).
    void setBlank(bool blank);
    bool isBlank() const { return m_blank; }

    void stepBy(int steps) override;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool m_blank = false;
};

} // namespace Halvorn
