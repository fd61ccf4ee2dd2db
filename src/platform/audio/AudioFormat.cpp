/*
 * Formats an audio format as text, with the rate rounded to whole hertz.
 */
#include "platform/audio/AudioFormat.h"

namespace kelvara {

QString AudioFormat::description() const
{
    return QStringLiteral("%1 Hz, %2 ch").arg(sampleRate, 0, 'f', 0).arg(channelCount);
}

} // namespace kelvara
