#pragma once

#include <QWidget>

// A frame with a caption in its top border, filled with its own background colour all over,
// caption band included, drawn the same under every style.
class CaptionFrame : public QWidget {
    Q_OBJECT
public:
    CaptionFrame(const QString& title, QWidget* parent = nullptr);
    QString title() const { return m_title; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_title;
};
