// Registration of the font kinds.
#pragma once

// Registers the kinds "Standart", "DXFont", "Unicode" and "DXUnicodeFont" of type 4; nothing without
// a resource manager.
void registerFontResources();
