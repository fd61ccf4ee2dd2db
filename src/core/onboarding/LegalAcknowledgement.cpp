/*
 * Keeps the legal step's tick-box state and, on Continue, writes the acknowledgement and its
 * moment to the defaults before calling the accept callback.
 */
#include "core/onboarding/LegalAcknowledgement.h"

#include "core/common/Clock.h"
#include "core/common/DefaultsStore.h"

namespace kelvara {

LegalAcknowledgement::LegalAcknowledgement(DefaultsStore& defaults, Clock& clock, std::function<void()> onAccept,
                                           QObject* parent)
    : QObject(parent), defaults_(defaults), clock_(clock), onAccept_(std::move(onAccept))
{
}

void LegalAcknowledgement::toggle()
{
    accepted_ = !accepted_;
    emit acceptedChanged();
}

void LegalAcknowledgement::continuePressed()
{
    if (!accepted_)
        return;
    defaults_.setBool(acknowledgedKey, true);
    // Dividing the milliseconds by 1000.0 keeps the fraction: 1500 ms is stored as 1.5.
    defaults_.setDouble(acknowledgedAtKey, double(clock_.now().toMSecsSinceEpoch()) / 1000.0);
    if (onAccept_)
        onAccept_();
}

} // namespace kelvara
