// The minidriver certification tool expects stricter behaviour than Windows' own providers do.
#pragma once

bool isCertTestProcess();
