#include "repaint_hold.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>
#include <algorithm>
#include <utility>

RepaintHold::RepaintHold(QWidget& window) : QObject(&window), m_window(window)
{
    m_bound.setSingleShot(true);
    connect(&m_bound, &QTimer::timeout, this, &RepaintHold::release);
    window.installEventFilter(this);
}

void RepaintHold::hold(int boundMs)
{
    if (m_holding)
        return;
    constexpr int kLongestMs = 100;
    m_holding = true;
    m_bound.start(std::min(boundMs, kLongestMs));
}

void RepaintHold::release()
{
    if (!m_holding)
        return;
    m_holding = false;
    m_bound.stop();
    // Qt asks a window for its repaint once and waits for it to be done before asking again:
    // the request held back is asked anew, and the window paints everything dirty since.
    if (std::exchange(m_requested, false))
        QCoreApplication::postEvent(&m_window, new QEvent(QEvent::UpdateRequest),
                                    Qt::LowEventPriority);
}

bool RepaintHold::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_window && event->type() == QEvent::UpdateRequest) {
        if (m_holding) {
            m_requested = true;
            return true;
        }
        emit aboutToPaint();
    }
    return QObject::eventFilter(watched, event);
}
