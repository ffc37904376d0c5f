// Where the tool windows (traffic monitor, trend) open: beside the main window where the screen
// allows, so that they do not hide the fields they are watching; once the operator has moved or
// resized one, at that place and size again in the next run.
#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QWidget;

// The top-left corner for a tool window whose frame is `tool` big, beside the main window's
// frame `main` within the screen's `available` area, covering neither it nor the `taken` frames
// (the other tool window): to its right, else to its left, level with its top or its bottom;
// else below or above a taken frame; else below or above the main window. When all of those are
// taken it goes beside the window over the other tool, and where there is no room beside the
// window at all, on the side with more room, kept on the screen as far as it fits.
QPoint placeBeside(const QRect& main, const QSize& tool, const QRect& available,
                   const QList<QRect>& taken = {});

// Restores the size and place saved under `name`; without one, places `tool` beside `main`.
void openToolWindow(QWidget& tool, const QString& name, const QWidget& main,
                    const QList<const QWidget*>& others = {});
// Saves the size and place of `tool` under `name`, for the next run.
void saveToolWindow(const QWidget& tool, const QString& name);
