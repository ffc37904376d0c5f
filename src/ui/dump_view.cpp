#include "dump_view.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <cmath>

namespace {

// Every character a hex dump has, each followed on the sample's first line by another one so
// that its advance shows; the rest wraps, so that the second line shows the line step.
QString sampleText()
{
    return QStringLiteral(" 0123456789ABCDEF 0") + QStringLiteral(" 00").repeated(40);
}

constexpr int kMeasured = 19; // characters of the sample whose advance is read

int sixtyFourths(qreal v)
{
    return qRound(v * 64);
}

} // namespace

DumpView::DumpView(QWidget* parent) : QPlainTextEdit(parent) {}

std::optional<DumpView::Glyphs> DumpView::measure()
{
    // The document lays the sample out once; where its glyphs and lines went is what every
    // dump is laid out by.
    const QString sample = sampleText();
    QPlainTextEdit::setPlainText(sample);
    std::optional<Glyphs> result;
    const QTextBlock block = document()->firstBlock();
    const QTextLayout* layout = block.layout();
    if (layout && layout->lineCount() >= 2) {
        const QTextLine first = layout->lineAt(0);
        const QTextLine second = layout->lineAt(1);
        const QList<QGlyphRun> runs = first.glyphRuns();
        // One font for all of it, one glyph per character (the blanks at the end of a line
        // have none).
        if (runs.size() == 1 && runs[0].glyphIndexes().size() > kMeasured &&
            runs[0].glyphIndexes().size() <= first.textLength()) {
            const QList<quint32> glyphs = runs[0].glyphIndexes();
            const QList<QPointF> positions = runs[0].positions();
            Glyphs g;
            g.font = runs[0].rawFont();
            bool sound = true;
            for (int i = 0; i < kMeasured; ++i) {
                const ushort c = sample[i].unicode();
                const int advance = sixtyFourths(positions[i + 1].x() - positions[i].x());
                if (g.advance[c] != 0 && g.advance[c] != advance)
                    sound = false;
                g.glyph[c] = glyphs[i];
                g.advance[c] = advance;
            }
            const QPointF offset = contentOffset() + layout->position();
            g.left = offset.x() + first.x();
            g.firstTop = offset.y() + first.y();
            g.firstBaseline = g.firstTop + first.ascent();
            g.lineStep = second.y() - first.y();
            g.lineWidth = sixtyFourths(first.width());
            // The block's height beyond its lines (the document's margins), and what the
            // viewport shows without a scroll bar.
            const qreal extra = blockBoundingRect(block).height() - layout->lineCount() * g.lineStep;
            const qreal visible = viewport()->height() - document()->documentMargin() - 1;
            g.maxLines = int((visible - extra) / g.lineStep);
            if (sound && g.lineStep > 0 && g.maxLines > 0)
                result = g;
        }
    }
    QPlainTextEdit::setPlainText(QString());
    return result;
}

std::optional<QList<DumpView::Line>> DumpView::wrap(const QString& text) const
{
    // As the document wraps at blanks: a word goes to the next line when the line's words,
    // the blanks before it and the word itself would pass the line's width; the blanks after
    // the last word of a line stay on it without counting. The first word always fits.
    const Glyphs& g = *m_glyphs;
    const auto advance = [&g](QChar c) {
        return c.unicode() < g.advance.size() ? g.advance[c.unicode()] : 0;
    };
    QList<Line> lines;
    int start = 0;
    int width = 0;
    const int n = int(text.size());
    int i = 0;
    while (i < n) {
        int blanks = 0;
        while (i < n && text[i] == QLatin1Char(' '))
            blanks += advance(text[i++]);
        if (i == n)
            break;
        const int wordStart = i;
        int word = 0;
        while (i < n && text[i] != QLatin1Char(' ')) {
            const int a = advance(text[i++]);
            if (a == 0)
                return std::nullopt; // not a dump's character
            word += a;
        }
        if (wordStart > start && width + blanks + word > g.lineWidth) {
            lines.append({start, wordStart - start});
            start = wordStart;
            width = word;
        } else {
            width += blanks + word;
        }
    }
    lines.append({start, n - start});
    if (lines.size() > g.maxLines)
        return std::nullopt; // the document would scroll
    return lines;
}

void DumpView::setPlainText(const QString& text)
{
    if (toPlainText() == text)
        return;
    // While the operator works in the field, it stays the text field's.
    const bool reached = hasFocus() || textCursor().hasSelection();
    if (!reached && !m_measured) {
        m_measured = true;
        m_glyphs = measure();
    }
    std::optional<QList<Line>> lines;
    if (!reached && m_glyphs)
        lines = wrap(text);
    if (!lines) {
        forget();
        QPlainTextEdit::setPlainText(text);
        return;
    }
    // Only the lines that changed are drawn again: a reply mostly changes a few bytes.
    QRegion changed;
    if (m_own) {
        for (qsizetype k = 0; k < std::max(m_lines.size(), lines->size()); ++k) {
            const bool same = k < m_lines.size() && k < lines->size() &&
                              QStringView(m_text).mid(m_lines[k].start, m_lines[k].length) ==
                                  QStringView(text).mid((*lines)[k].start, (*lines)[k].length);
            if (!same)
                changed += band(int(k));
        }
    } else {
        if (!document()->isEmpty())
            QPlainTextEdit::setPlainText(QString());
        changed = viewport()->rect();
    }
    m_own = true;
    m_text = text;
    m_lines = *lines;
    m_runs.clear();
    const Glyphs& g = *m_glyphs;
    for (int k = 0; k < m_lines.size(); ++k) {
        const Line& line = m_lines[k];
        QList<quint32> glyphs;
        QList<QPointF> positions;
        glyphs.reserve(line.length);
        positions.reserve(line.length);
        const qreal baseline = g.firstBaseline + k * g.lineStep;
        int x = 0;
        for (int i = line.start; i < line.start + line.length; ++i) {
            const ushort c = m_text[i].unicode();
            glyphs.append(g.glyph[c]);
            positions.append(QPointF(g.left + x / 64.0, baseline));
            x += g.advance[c];
        }
        QGlyphRun run;
        run.setRawFont(g.font);
        run.setGlyphIndexes(glyphs);
        run.setPositions(positions);
        m_runs.append(run);
    }
    viewport()->update(changed);
}

QRect DumpView::band(int k) const
{
    const Glyphs& g = *m_glyphs;
    const int top = int(std::floor(g.firstTop + k * g.lineStep)) - 1;
    return QRect(0, top, viewport()->width(), int(std::ceil(g.lineStep)) + 2);
}

QString DumpView::toPlainText() const
{
    return m_own ? m_text : QPlainTextEdit::toPlainText();
}

QStringList DumpView::lineTexts() const
{
    QStringList out;
    if (m_own) {
        for (const Line& line : m_lines)
            out << m_text.mid(line.start, line.length);
        return out;
    }
    const QTextBlock block = document()->firstBlock();
    if (const QTextLayout* layout = block.layout())
        for (int i = 0; i < layout->lineCount(); ++i)
            out << block.text().mid(layout->lineAt(i).textStart(), layout->lineAt(i).textLength());
    return out;
}

void DumpView::forget()
{
    m_own = false;
    m_text.clear();
    m_lines.clear();
    m_runs.clear();
}

void DumpView::takeOver()
{
    if (!m_own)
        return;
    const QString text = m_text;
    forget();
    QPlainTextEdit::setPlainText(text);
}

void DumpView::paintEvent(QPaintEvent* event)
{
    if (!m_own)
        return QPlainTextEdit::paintEvent(event);
    // As the text field paints its lines: in the text colour, the right margin kept clear.
    QPainter painter(viewport());
    QRect clip = event->rect();
    const int maxX = int(contentOffset().x() + viewport()->width() - document()->documentMargin());
    clip.setRight(qMin(clip.right(), maxX));
    painter.setClipRect(clip);
    painter.setPen(palette().text().color());
    for (int k = 0; k < int(m_runs.size()); ++k)
        if (band(k).intersects(clip))
            painter.drawGlyphRun(QPointF(0, 0), m_runs[k]);
}

bool DumpView::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
        takeOver();
        break;
    default:
        break;
    }
    return QPlainTextEdit::event(event);
}

bool DumpView::viewportEvent(QEvent* event)
{
    // The operator reaches for the text: the document takes it before the text field acts.
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::Wheel:
        takeOver();
        break;
    default:
        break;
    }
    return QPlainTextEdit::viewportEvent(event);
}

void DumpView::remeasure()
{
    takeOver();
    m_measured = false;
    m_glyphs.reset();
}

void DumpView::resizeEvent(QResizeEvent* event)
{
    // Another width wraps otherwise: measured again at the next dump.
    remeasure();
    QPlainTextEdit::resizeEvent(event);
}

void DumpView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        remeasure();
    QPlainTextEdit::changeEvent(event);
}
