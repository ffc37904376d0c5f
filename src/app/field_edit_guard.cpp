/*
 * Decides whether a field may be overwritten, from two flags per watched field: edited, set by
 * typing, and held, set by code. Leaving the field clears only the first, release() clears both. A
 * field never watched counts as free.
 */
#include "field_edit_guard.h"

#include <QApplication>
#include <QLineEdit>

FieldEditGuard::FieldEditGuard(QObject* parent) : QObject(parent)
{
    connect(qApp, &QApplication::focusChanged, this, &FieldEditGuard::onFocusChanged);
}

void FieldEditGuard::watch(QLineEdit* field, QWidget* companion)
{
    m_fields.push_back({field, companion, false});
    // textEdited comes from typing and not from setText(), so a reply written into the field does
    // not mark it.
    connect(field, &QLineEdit::textEdited, this, [this, field] {
        for (Watched& w : m_fields)
            if (w.field == field)
                w.edited = true;
    });
}

bool FieldEditGuard::isHeld(const QLineEdit* field) const
{
    for (const Watched& w : m_fields)
        if (w.field == field)
            return w.edited || w.held;
    return false;
}

void FieldEditGuard::hold(const QLineEdit* field)
{
    for (Watched& w : m_fields)
        if (w.field == field)
            w.held = true;
}

void FieldEditGuard::release(const QLineEdit* field)
{
    for (Watched& w : m_fields) {
        if (w.field == field) {
            w.edited = false;
            w.held = false;
        }
    }
}

void FieldEditGuard::onFocusChanged(QWidget*, QWidget* now)
{
    // No focus widget at all means another application is active: the operator has not left
    // the field, and finds it as typed on coming back.
    if (!now)
        return;
    for (Watched& w : m_fields) {
        if (!w.edited)
            continue;
        // Going from the field to its companion keeps the edit; going on to a third widget ends
        // it.
        if (now != w.field && now != w.companion)
            w.edited = false;
    }
}
