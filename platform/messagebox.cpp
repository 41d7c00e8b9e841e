/*
 * Every message box request goes through one function-local handler. When tests have installed
 * one, it answers. Otherwise a real QMessageBox is shown modally and its button is mapped to the
 * ID codes. The application title lives in a second function-local static, which ShowException
 * reads as its caption.
 */
#include "messagebox.h"

#include <QMessageBox>

#include <utility>

namespace platform {
namespace {

MessageBoxHandler &installedHandler()
{
    static MessageBoxHandler handler;
    return handler;
}

QString &title()
{
    static QString text;
    return text;
}

QMessageBox::Icon iconFor(unsigned flags)
{
    // The high nibble picks the icon: MB_ICONERROR (0x10) maps to Critical, and any high nibble
    // not listed here shows no icon.
    switch (flags & 0xF0) {
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    case MB_ICONWARNING:
        return QMessageBox::Warning;
    case MB_ICONERROR:
        return QMessageBox::Critical;
    default:
        return QMessageBox::NoIcon;
    }
}

int showRealBox(QWidget *parent, const MessageBoxRequest &request)
{
    QMessageBox box(iconFor(request.flags), request.caption, request.text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    // The low nibble picks the buttons. Only MB_YESNO and MB_RETRYCANCEL are recognised; any other
    // value, MB_OK included, gets a single OK button.
    if ((request.flags & 0x0F) == MB_RETRYCANCEL) {
        box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Retry);
        return box.exec() == QMessageBox::Retry ? IDRETRY : IDCANCEL;
    }
    if ((request.flags & 0x0F) == MB_YESNO) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        return box.exec() == QMessageBox::Yes ? IDYES : IDNO;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return IDOK;
}

} // namespace

int MessageBox(QWidget *parent, const QString &text, const QString &caption, unsigned flags)
{
    const MessageBoxRequest request{text, caption, flags};
    if (const MessageBoxHandler &handler = installedHandler())
        return handler(request);
    return showRealBox(parent, request);
}

MessageBoxHandler setMessageBoxHandler(MessageBoxHandler handler)
{
    return std::exchange(installedHandler(), std::move(handler));
}

QString applicationTitle()
{
    return title();
}

void setApplicationTitle(const QString &text)
{
    title() = text;
}

void ShowException(const std::exception &error)
{
    MessageBox(nullptr, QString::fromLocal8Bit(error.what()), applicationTitle(), MB_OK | MB_ICONERROR);
}

} // namespace platform
