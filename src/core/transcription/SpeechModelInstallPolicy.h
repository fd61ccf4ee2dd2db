#pragma once

#include <QStringList>

namespace kelvara::SpeechModelInstallPolicy {

// The held locales whose identifier differs from target's as strings, in held order.
QStringList localesToRelease(const QStringList& held, const QString& target);

} // namespace kelvara::SpeechModelInstallPolicy
