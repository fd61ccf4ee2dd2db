#pragma once

namespace kelvara {

// Height in points of bar index of a level meter height points tall, at animation phase (0…1),
// for a level in dB of full scale. Near silence (below −57 dB, NaN and −inf included) the bars
// show a low idle wave; louder levels a bar that follows the level with a little ripple. The
// result always lies between 0.09 × height and height.
double barHeight(int index, double height, double phase, float levelDb);

} // namespace kelvara
