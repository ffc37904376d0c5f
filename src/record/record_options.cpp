/*
 * Builds the submenu that edits a recorder's options. The recorder holds the state: opening the
 * menu copies its options into the actions, and a choice copies all the actions back and saves
 * them. The copying at opening does not set off a save, because setChecked emits toggled and the
 * menu listens to triggered. The menu keeps a reference to the recorder, which must therefore live
 * as long as the menu can be used.
 */
#include "record_options.h"

#include "csv_recorder.h"
#include "record_texts.h"

#include <QActionGroup>
#include <QMenu>

namespace {

QString utf8(const char* text)
{
    return QString::fromUtf8(text);
}

constexpr int kIntervalsS[] = {0, 1, 10, 60};

} // namespace

QMenu* recordOptionsMenu(CsvRecorder& recorder, QWidget* parent)
{
    auto* menu = new QMenu(utf8(record::texts::kOptions), parent);
    menu->setObjectName(QStringLiteral("RecordOptions"));
    auto* intervals = new QActionGroup(menu);
    for (int seconds : kIntervalsS) {
        QAction* a = menu->addAction(seconds == 0 ? utf8(record::texts::kEveryReply)
                                                  : utf8(record::texts::kEvery).arg(seconds));
        a->setCheckable(true);
        // Kept in milliseconds, as Options::intervalMs is, so that the two compare directly when
        // the menu opens: the entry for 10 s holds 10000.
        a->setData(seconds * 1000);
        intervals->addAction(a);
    }
    menu->addSeparator();
    auto* reduce = new QActionGroup(menu);
    QAction* last = menu->addAction(utf8(record::texts::kLastValue));
    QAction* mean = menu->addAction(utf8(record::texts::kMeanValue));
    for (QAction* a : {last, mean}) {
        a->setCheckable(true);
        reduce->addAction(a);
    }
    menu->addSeparator();
    QAction* daily = menu->addAction(utf8(record::texts::kDaily));
    daily->setCheckable(true);
    QAction* spaced = menu->addAction(utf8(record::texts::kSpacedTime));
    spaced->setCheckable(true);
    QAction* note = menu->addAction(utf8(record::texts::kOptionsNote));
    note->setEnabled(false);

    // The menu shows what the recorder holds, and every choice goes straight to it.
    QObject::connect(menu, &QMenu::aboutToShow, menu,
                     [&recorder, intervals, last, mean, daily, spaced] {
                         const CsvRecorder::Options o = recorder.options();
                         for (QAction* a : intervals->actions())
                             a->setChecked(a->data().toInt() == o.intervalMs);
                         last->setChecked(o.reduce == record::Reduce::Last);
                         mean->setChecked(o.reduce == record::Reduce::Mean);
                         // With a row for every reply there is nothing to reduce. The check mark
                         // stays on the disabled entry, so the choice is not lost.
                         last->setEnabled(o.intervalMs > 0);
                         mean->setEnabled(o.intervalMs > 0);
                         daily->setChecked(o.daily);
                         spaced->setChecked(o.spacedTime);
                     });
    // What the operator chooses is kept for the next run too.
    const auto apply = [&recorder, intervals, mean, daily, spaced] {
        // Starts from the defaults and not from the recorder's options, so an option added to the
        // struct must be read from its action here, or each choice in the menu would reset it.
        CsvRecorder::Options o;
        // checkedAction() is null while no interval is checked; 0 then means a row for every
        // reply.
        o.intervalMs = intervals->checkedAction() ? intervals->checkedAction()->data().toInt() : 0;
        o.reduce = mean->isChecked() ? record::Reduce::Mean : record::Reduce::Last;
        o.daily = daily->isChecked();
        o.spacedTime = spaced->isChecked();
        recorder.setOptions(o);
        CsvRecorder::saveOptions(o);
    };
    QObject::connect(intervals, &QActionGroup::triggered, menu, [apply, last, mean](QAction* a) {
        last->setEnabled(a->data().toInt() > 0);
        mean->setEnabled(a->data().toInt() > 0);
        apply();
    });
    QObject::connect(reduce, &QActionGroup::triggered, menu, apply);
    QObject::connect(daily, &QAction::triggered, menu, apply);
    QObject::connect(spaced, &QAction::triggered, menu, apply);
    return menu;
}
