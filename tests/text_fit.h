// Which texts of a window are cut: a label, button, list or field narrower than its text, a
// table's cell or heading narrower than what it holds, a column off the table's right edge, a
// wrapped label that breaks inside a phrase. Measured with the widget's own font metrics against
// its own width, as Qt would draw it.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTableView>
#include <QTextLayout>
#include <QTreeView>
#include <functional>

namespace textfit {

// Names a widget at the head of each report line: the class name from the meta-object, then # and
// the object name if one is set, so a QLabel named title reads QLabel#title. A subclass declared
// without Q_OBJECT appears under its nearest base that has it.
inline QString where(const QWidget* w)
{
    QString name = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty())
        name += QLatin1Char('#') + w->objectName();
    return name;
}

// A wrapped line may end only after a separator between phrases: a full-width punctuation mark or
// blank, or a blank after one of those.
inline bool breaksBetweenPhrases(const QString& text, int at)
{
    // `at` is the index of the first character of the new line, so the character that ended the
    // previous line is text[at - 1]. In "你好，世界" a break at 3 passes because text[2] is "，", while
    // a break at 2 fails.
    static const QString separators = QStringLiteral("　，；。、：！？）");
    // Keeps text[at - 1] within the string; `at` equal to the size is still a valid position.
    if (at <= 0 || at > text.size())
        return true;
    if (separators.contains(text[at - 1]))
        return true;
    // An ordinary blank counts only directly after a separator: "foo bar" broken at 4 is reported,
    // because the blank at 3 follows an "o".
    return text[at - 1] == QLatin1Char(' ') && at >= 2 && separators.contains(text[at - 2]);
}

// Works in two modes. Without word wrap, each newline-separated line must fit the width; with it,
// the text is laid out at that width and judged by where it breaks and how high it grows.
inline void checkLabel(const QLabel* label, QStringList& cut)
{
    const QString text = label->text();
    // Rich text is skipped, since measuring its source would count the tags as drawn characters.
    if (text.isEmpty() || label->textFormat() == Qt::RichText || Qt::mightBeRichText(text))
        return;
    const QFontMetrics fm = label->fontMetrics();
    // A negative indent means none is set, so it must not widen the room: contents 100 wide with
    // margin 4 and indent -1 leave 92, with indent 10 they leave 82.
    const int room = label->contentsRect().width() - 2 * label->margin() - std::max(0, label->indent());
    const QStringList lines = text.split(QLatin1Char('\n'));
    if (!label->wordWrap()) {
        for (const QString& line : lines)
            if (fm.horizontalAdvance(line) > room)
                cut << QStringLiteral("%1 \"%2\": %3 px in %4").arg(where(label), line)
                           .arg(fm.horizontalAdvance(line)).arg(room);
        return;
    }
    // Wrapped: every break between phrases, and every line inside the label's height.
    int height = 0;
    // QTextLayout lays out a single paragraph, so each newline-separated line gets its own layout,
    // and textStart() counts from the start of that line.
    for (const QString& line : lines) {
        QTextLayout layout(line, label->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
            // Setting the width is what decides how much text the line takes, and so where the
            // next createLine() begins; it has to happen inside the loop, before the next line is
            // requested.
            l.setLineWidth(room);
            if (l.textStart() > 0 && !breaksBetweenPhrases(line, l.textStart()))
                cut << QStringLiteral("%1 \"%2\": wraps at \"%3\"")
                           .arg(where(label), line, line.mid(l.textStart(), 8));
            height += fm.lineSpacing();
        }
        layout.endLayout();
    }
    // One pixel of slack: three lines of 20 px need 60 and pass in a height of 59, but not in 58.
    if (height > label->contentsRect().height() + 1)
        cut << QStringLiteral("%1 \"%2\": %3 px high in %4").arg(where(label), text).arg(height)
                   .arg(label->contentsRect().height());
}

inline void checkCombo(const QComboBox* box, QStringList& cut)
{
    // The style works out the text area from this option, so it needs the box's rectangle and
    // state as well as the editable and frame flags. The resulting room leaves out the arrow.
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = box->isEditable();
    option.frame = box->hasFrame();
    const int room =
        box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box)
            .width();
    // Every item is measured, not just the current one, because any of them may be selected later.
    for (int i = 0; i < box->count(); ++i) {
        const int need = box->fontMetrics().horizontalAdvance(box->itemText(i));
        if (need > room)
            cut << QStringLiteral("%1 \"%2\": %3 px in %4").arg(where(box), box->itemText(i))
                       .arg(need).arg(room);
    }
}

// A column whose cells are cut by design because the whole text stands elsewhere (a detail pane).
using ShownElsewhere = std::function<bool(const QAbstractItemView*, int column)>;

// Whether `text` fits `room` wide on one line or, where the view wraps, on lines within `height`.
inline bool cellFits(const QFontMetrics& fm, const QString& text, int room, bool wraps, int height)
{
    if (fm.horizontalAdvance(text) <= room)
        return true;
    // The rectangle is practically unlimited in height, so the wrapped text shows its full need.
    // Text 150 px long in a room of 100 that wraps to two lines of 20 px fits a height of 40.
    return wraps &&
           fm.boundingRect(QRect(0, 0, room, 1 << 20), Qt::TextWordWrap, text).height() <= height;
}

inline void checkList(const QListView* view, QStringList& cut)
{
    const QAbstractItemModel* model = view->model();
    // The item delegate leaves this same margin on either side of the text: the focus frame's
    // margin plus one pixel.
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    // The null test on the model sits in the loop condition, so a view without a model reports
    // nothing.
    for (int r = 0; model && r < model->rowCount(); ++r) {
        const QModelIndex index = model->index(r, view->modelColumn());
        const QString text = index.data(Qt::DisplayRole).toString();
        const QRect rect = view->visualRect(index);
        const int room = view->viewport()->width() - 2 * margin;
        if (!text.isEmpty() && !cellFits(view->fontMetrics(), text, room, view->wordWrap(), rect.height()))
            cut << QStringLiteral("%1 row %2 \"%3\": %4 px in %5 x %6")
                       .arg(where(view)).arg(r).arg(text)
                       .arg(view->fontMetrics().horizontalAdvance(text)).arg(room).arg(rect.height());
    }
}

inline void checkView(const QAbstractItemView* view, QStringList& cut,
                      const ShownElsewhere& shownElsewhere)
{
    const QAbstractItemModel* model = view->model();
    if (!model)
        return;
    const auto* table = qobject_cast<const QTableView*>(view);
    const auto* tree = qobject_cast<const QTreeView*>(view);
    // Views that are neither table nor tree have no header here and are left out. Past the return
    // below, `tree` is non-null whenever `table` is null, which the wrap test further down relies
    // on.
    const QHeaderView* header = table ? table->horizontalHeader() : tree ? tree->header() : nullptr;
    if (!header)
        return;
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    const int viewport = view->viewport()->width();
    for (int c = 0; c < model->columnCount(); ++c) {
        if (header->isSectionHidden(c))
            continue;
        // The position is relative to the viewport and moves with horizontal scrolling. A column
        // at 260 that is 80 wide ends at 340 and is reported in a viewport of 320.
        const int left = header->sectionViewportPosition(c);
        const int width = header->sectionSize(c);
        const QString heading = model->headerData(c, Qt::Horizontal).toString();
        if (left + width > viewport)
            cut << QStringLiteral("%1 column \"%2\": ends at %3 px of %4")
                       .arg(where(view), heading).arg(left + width).arg(viewport);
        // A heading may hold several lines, so its widest line decides, plus the header's margin
        // on both sides.
        int headingNeed = 0;
        for (const QString& line : heading.split(QLatin1Char('\n')))
            headingNeed = std::max(headingNeed, header->fontMetrics().horizontalAdvance(line));
        headingNeed += 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
        // A hidden header draws no headings, so their width matters only while it is visible.
        if (header->isVisible() && headingNeed > width)
            cut << QStringLiteral("%1 heading \"%2\": %3 px in %4").arg(where(view), heading)
                       .arg(headingNeed).arg(width);
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex index = model->index(r, c);
            const QString text = index.data(Qt::DisplayRole).toString();
            if (text.isEmpty())
                continue;
            // A font supplied by the model replaces the view's own when the cell is drawn, and a
            // bold one needs more room, so the cell is measured with it.
            QFont font = view->font();
            if (const QVariant f = index.data(Qt::FontRole); f.isValid())
                font = f.value<QFont>();
            int room = width - 2 * margin;
            // In the leftmost column as displayed, a decorated root shifts the text by one
            // indentation step: width 120, margin 3 and indentation 20 leave 94.
            if (tree && c == tree->header()->logicalIndex(0))
                room -= tree->indentation() * (tree->rootIsDecorated() ? 1 : 0);
            const int need = QFontMetrics(font).horizontalAdvance(text);
            const bool wraps = table ? table->wordWrap() : tree->wordWrap();
            // The callback is asked only about cells that do not fit, and excuses neither headings
            // nor columns past the edge. It is tested first because calling an empty std::function
            // throws.
            if (!cellFits(QFontMetrics(font), text, room, wraps, view->visualRect(index).height()) &&
                !(shownElsewhere && shownElsewhere(view, c)))
                cut << QStringLiteral("%1 cell %2,%3 \"%4\": %5 px in %6")
                           .arg(where(view)).arg(r).arg(c).arg(text).arg(need).arg(room);
        }
    }
}

// Every cut text of `top` and of the widgets in it that are shown, as readable lines.
inline QStringList cutTexts(const QWidget* top, const ShownElsewhere& shownElsewhere = {})
{
    // Sizes are read as they stand, so the window must have its final size and layout before this
    // call. An empty result means no check found a cut.
    QStringList cut;
    QList<const QWidget*> widgets{top};
    // isVisibleTo() also works while `top` itself is not shown yet. The window() test leaves out
    // dialogs and popups parented to `top`, and matches children only if `top` is itself a window.
    for (const QWidget* w : top->findChildren<const QWidget*>())
        if (w->isVisibleTo(top) && w->window() == top)
            widgets << w;
    // The first matching cast decides, so QListView has to come before its base QAbstractItemView;
    // otherwise lists would reach checkView and be dropped there for lack of a header.
    for (const QWidget* w : widgets) {
        if (const auto* label = qobject_cast<const QLabel*>(w))
            checkLabel(label, cut);
        else if (const auto* box = qobject_cast<const QComboBox*>(w))
            checkCombo(box, cut);
        else if (const auto* list = qobject_cast<const QListView*>(w))
            checkList(list, cut);
        else if (const auto* view = qobject_cast<const QAbstractItemView*>(w))
            checkView(view, cut, shownElsewhere);
        else if (qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QAbstractSpinBox*>(w)) {
            // For buttons and spin boxes the size hint stands in for text measurement, as it
            // already includes what the style adds around the text. Spin boxes are reported with
            // an empty text.
            if (w->width() < w->sizeHint().width())
                cut << QStringLiteral("%1 \"%2\": %3 px, needs %4")
                           .arg(where(w), qobject_cast<const QAbstractButton*>(w)
                                              ? qobject_cast<const QAbstractButton*>(w)->text()
                                              : QString())
                           .arg(w->width()).arg(w->sizeHint().width());
        } else if (const auto* edit = qobject_cast<const QLineEdit*>(w); edit && edit->isReadOnly()) {
            // Only read-only fields get here; an editable one scrolls with the cursor as the user
            // types. In a field 100 wide, text of 95 px is reported against 92.
            const int need = edit->fontMetrics().horizontalAdvance(edit->text());
            if (need > edit->width() - 8)
                cut << QStringLiteral("%1 \"%2\": %3 px in %4").arg(where(edit), edit->text())
                           .arg(need).arg(edit->width() - 8);
        }
    }
    return cut;
}

} // namespace textfit
