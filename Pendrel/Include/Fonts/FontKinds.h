// Registration of the font kinds.
#pragma once

// Registers the kinds "Standart" and "DXFont" of type 4; nothing without a resource manager.
void registerFontResources();
