// The font kinds the renderer module makes known to the resource manager.
#include "Pendrel/Include/Fonts/FontKinds.h"

#include "Pendrel/Include/Fonts/DXFont.h"
#include "Pendrel/Include/Fonts/DXUnicodeFont.h"
#include "Pendrel/Include/Resourcer/ResourceManagerImpl.h"

void registerFontResources()
{
    if (!resourcer) return;
    resourcer->registerKind(resourceFont, "Standart", &Graphics::DXFont::Create);
    resourcer->registerKind(resourceFont, "DXFont", &Graphics::DXFont::Create);
    resourcer->registerKind(resourceFont, "Unicode", &Graphics::DXUnicodeFont::Create);
    resourcer->registerKind(resourceFont, "DXUnicodeFont", &Graphics::DXUnicodeFont::Create);
}
