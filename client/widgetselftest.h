// The widget's off-screen self-test: one settled frame with fixed figures,
// written as a PNG picture.
#pragma once

#include "cli.h"
#include "widgetframe.h"

namespace vpn {

// The figures the self-test shows: connected at 41.7 Mbps down and 6.3 Mbps
// up, 330 MB this session and 9.7 GB over the lifetime.
WidgetFrameInputs selfTestInputs();

// args[1], when given and not empty, is the output path; otherwise
// widget-selftest.png in the temporary folder. Prints the path and size.
// `text` may be null (no texts).
Status widgetSelfTestWith(const Args& args, WidgetTextPainter* text);

}  // namespace vpn
