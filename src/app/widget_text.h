// Writing texts and colours into the window's controls only when they change. A reply every
// 50 ms mostly brings what the fields already show; setting the same text again still makes Qt
// lay out and repaint the control, which is most of what a cycle would cost.
#pragma once

#include <QColor>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>

#include "ui/dump_view.h"

inline void showText(QLineEdit* field, const QString& text)
{
    if (field->text() != text)
        field->setText(text);
}

inline void showText(QPlainTextEdit* box, const QString& text)
{
    if (box->toPlainText() != text)
        box->setPlainText(text);
}

// The dump box compares and keeps its text itself.
inline void showText(DumpView* box, const QString& text)
{
    box->setPlainText(text);
}

inline void showTextColour(QWidget* field, const QColor& colour)
{
    if (field->palette().color(QPalette::Text) == colour)
        return;
    QPalette p = field->palette();
    p.setColor(QPalette::Text, colour);
    field->setPalette(p);
}
