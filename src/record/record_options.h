// The submenu "记录方式" of the tools' context menu: a row for every reply or one per 1, 10 or
// 60 seconds with the last value or the mean, and a new file each day. What is chosen holds for
// the next recording, so that a running file never changes its rhythm half-way.
#pragma once

class CsvRecorder;
class QMenu;
class QWidget;

QMenu* recordOptionsMenu(CsvRecorder& recorder, QWidget* parent);
