// The program's icon, compiled in: the page's favicon and its header mark.
#pragma once

inline constexpr const char* kUiIconSvg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 64\">"
    "<rect x=\"2\" y=\"2\" width=\"60\" height=\"60\" rx=\"14\" fill=\"#1d4f91\"/>"
    "<path d=\"M14 18h36a4 4 0 0 1 4 4v18a4 4 0 0 1-4 4H30l-10 8v-8h-6a4 4 0 0 1-4-4V22a4 4 0 0 1 4-4z\" "
    "fill=\"#fff\"/>"
    "<circle cx=\"24\" cy=\"31\" r=\"3\" fill=\"#1d4f91\"/><circle cx=\"32\" cy=\"31\" r=\"3\" fill=\"#1d4f91\"/>"
    "<circle cx=\"40\" cy=\"31\" r=\"3\" fill=\"#1d4f91\"/></svg>";
