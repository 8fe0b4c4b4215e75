// The light pass programs. Projected lights: c0-c3 world x view x projection; per light j from
// c4 + 8j the object-space direction and position, the diffuse colour, (a0, a1, a2, range) and
// the texture matrix; the projected texture on stage 0 (and 2 for a second light), the item's
// texture on stage 1. Omni lights: c0-c3 view x projection, c4 (tiny, 0, 0.5, 1), c5-c8 the
// world matrix, c10 the light's position and range; the vector cube on stages 2 and 3.
#include "Pendrel/Include/Lights/LightShaders.h"

namespace Graphics
{
namespace
{
// Diffuse light of one light (N.L towards its position over a0 + a1 d + a2 d^2) into oD<out>;
// v0 position, v3 normal. Uses r0 to r3.
#define PROJ_LIGHT_TERM(pos, colour, att, out)                                                                  \
    "add r0, c" pos ", -v0\n"                                                                                        \
    "dp3 r1.w, r0, r0\n"                                                                                             \
    "rsq r1.x, r1.w\n"                                                                                               \
    "rcp r1.y, r1.x\n"                                                                                               \
    "mul r0.xyz, r0, r1.x\n"                                                                                        \
    "dp3 r2.x, v3, r0\n"                                                                                             \
    "max r2.x, r2.x, c20.x\n"                                                                                        \
    "mad r3.x, c" att ".z, r1.w, c" att ".x\n"                                                                      \
    "mad r3.x, c" att ".y, r1.y, r3.x\n"                                                                             \
    "max r3.x, r3.x, c20.y\n"                                                                                        \
    "rcp r3.x, r3.x\n"                                                                                               \
    "mul r2.x, r2.x, r3.x\n"                                                                                         \
    "mul oD" out ", c" colour ", r2.x\n"

// One projected light. The texture matrix in c8-c11 turns the object-space position into
// projective coordinates in oT0. The term reads position c5, colour c6 and attenuation c7, and
// writes oD0. c20.x (0) clamps back-facing N.L to zero, and c20.y (0.0001) keeps the divisor from
// reaching zero before rcp. Example: at distance 2 with (a0, a1, a2) = (1, 0, 1), r1.w is 4, the
// divisor is 1*4 + 1 = 5, and the light gives N.L / 5. The normal v3 is not renormalised, so the
// streamed normals must be unit length.
const char* const projLight1 = "vs.1.1\n"
                               "def c20, 0, 0.0001, 0, 1\n"
                               "m4x4 oPos, v0, c0\n"
                               "m4x4 oT0, v0, c8\n" PROJ_LIGHT_TERM("5", "6", "7", "0");
// Same as projLight1, but v7 is passed unchanged to oT1 so the pixel program can sample the item's
// texture on stage 1.
const char* const projLight1Diff = "vs.1.1\n"
                                   "def c20, 0, 0.0001, 0, 1\n"
                                   "m4x4 oPos, v0, c0\n"
                                   "m4x4 oT0, v0, c8\n"
                                   "mov oT1, v7\n" PROJ_LIGHT_TERM("5", "6", "7", "0");
// Two lights, eight constants apart. The second light uses position c13, colour c14 and
// attenuation c15, with its matrix in c16-c19, and writes oT2 and oD1. Both terms can reuse r0 to
// r3 because the first result is already in oD0 before the second term starts.
const char* const projLight2 = "vs.1.1\n"
                               "def c20, 0, 0.0001, 0, 1\n"
                               "m4x4 oPos, v0, c0\n"
                               "m4x4 oT0, v0, c8\n"
                               "m4x4 oT2, v0, c16\n" PROJ_LIGHT_TERM("5", "6", "7", "0")
                                   PROJ_LIGHT_TERM("13", "14", "15", "1");
// The two-light version that also passes the item's coordinates from v7 to oT1.
const char* const projLight2Diff = "vs.1.1\n"
                                   "def c20, 0, 0.0001, 0, 1\n"
                                   "m4x4 oPos, v0, c0\n"
                                   "m4x4 oT0, v0, c8\n"
                                   "m4x4 oT2, v0, c16\n"
                                   "mov oT1, v7\n" PROJ_LIGHT_TERM("5", "6", "7", "0")
                                       PROJ_LIGHT_TERM("13", "14", "15", "1");
#undef PROJ_LIGHT_TERM

// In ps.1.1, r0 is the output colour. Here the projected texture is scaled by the vertex diffuse,
// which arrives clamped to [0, 1].
const char* const projLight1Pixel = "ps.1.1\n"
                                    "tex t0\n"
                                    "mul r0, t0, v0\n";
// The projected light is multiplied by the item's texture on stage 1.
const char* const projLight1DiffPixel = "ps.1.1\n"
                                        "tex t0\n"
                                        "tex t1\n"
                                        "mul r0, t0, v0\n"
                                        "mul r0, r0, t1\n";
// Each projected texture is weighted by its own light's diffuse (t0 by v0, t2 by v1), and the two
// results are summed.
const char* const projLight2Pixel = "ps.1.1\n"
                                    "tex t0\n"
                                    "tex t2\n"
                                    "mul r0, t0, v0\n"
                                    "mad r0, t2, v1, r0\n";
// The two lights are summed first and the item's texture multiplies that sum, so the texture tints
// both lights equally.
const char* const projLight2DiffPixel = "ps.1.1\n"
                                        "tex t0\n"
                                        "tex t1\n"
                                        "tex t2\n"
                                        "mul r0, t0, v0\n"
                                        "mad r0, t2, v1, r0\n"
                                        "mul r0, r0, t1\n";

// World position in r0, the vector to the light into oT2 and the normal into oT3 (the cube
// renormalises both), the attenuation 1 - d^2 / range^2 into oD0.
#define OMNI_COMMON                                                                                                  \
    "vs.1.1\n"                                                                                                       \
    "m4x4 r0, v0, c5\n"                                                                                              \
    "m4x4 oPos, r0, c0\n"                                                                                            \
    "m3x3 r1.xyz, v1, c5\n"                                                                                          \
    "add r2.xyz, c10, -r0\n"                                                                                         \
    "mov oT2.xyz, r2\n"                                                                                              \
    "mov oT3.xyz, r1\n"                                                                                              \
    "dp3 r3.x, r2, r2\n"                                                                                             \
    "mul r3.y, c10.w, c10.w\n"                                                                                      \
    "add r3.y, r3.y, c4.x\n"                                                                                        \
    "rcp r3.y, r3.y\n"                                                                                               \
    "mul r3.x, r3.x, r3.y\n"                                                                                         \
    "add r3.x, c4.w, -r3.x\n"                                                                                        \
    "max r3.x, r3.x, c4.y\n"                                                                                         \
    "mov oD0, r3.x\n"

// Adds the item's texture coordinates from v2 in oT0. For the attenuation, a light of range 100 at
// distance 50 gives 2500 / (10000 + tiny) = 0.25, so oD0 is 0.75. At the range or beyond, the max
// with c4.y gives 0. c4.x keeps the rcp finite when the range is 0. The light vector and the
// normal are written unnormalised because only their direction matters to the cube lookup.
const char* const omniTexturedVertex = OMNI_COMMON "mov oT0, v2\n";
// Writes no oT0, so it must be paired with the untextured pixel program, which never samples stage
// 0.
const char* const omniUntexturedVertex = OMNI_COMMON;
#undef OMNI_COMMON

// Colour: N.L x attenuation x light colour (x the item's texture); alpha 1, or the texture's alpha
// when c2's alpha is 0 (a blended material).
const char* const omniTexturedPixel = "ps.1.1\n"
                                      "tex t0\n"
                                      "tex t2\n"
                                      "tex t3\n"
                                      "dp3_sat r1, t2_bx2, t3_bx2\n"
                                      "mul r1, r1, v0\n"
                                      "mul r1, r1, c0\n"
                                      "mul r0.rgb, r1, t0\n"
                                      "+lrp r0.a, c2.a, c1.a, t0.a\n";
// _bx2 expands both cube samples from [0, 1] to [-1, 1], and dp3_sat gives the clamped N.L. This
// is scaled by the attenuation in v0 and the light colour in c0. The '+' co-issues the alpha move
// in the same slot. The textured version instead sets alpha to c2.a * c1.a + (1 - c2.a) * t0.a.
const char* const omniUntexturedPixel = "ps.1.1\n"
                                        "tex t2\n"
                                        "tex t3\n"
                                        "dp3_sat r1, t2_bx2, t3_bx2\n"
                                        "mul r1, r1, v0\n"
                                        "mul r0.rgb, r1, c0\n"
                                        "+mov r0.a, c1.a\n";
} // namespace

// The table is a function-local static, built once on the first call and returned by reference for
// the rest of the program. Each resource path is paired with its program text.
const std::vector<LightShaderFile>& lightShaderFiles()
{
    // Each vertex program is listed with the pixel program of the same stem. The omni entries pair
    // vt with pt and vnt with pnt, because each pixel program reads exactly the stages and colours
    // its partner writes.
    static const std::vector<LightShaderFile> files = {
        {"Vudur/Effects/Lights/proj_light1.vsh", projLight1},
        {"Vudur/Effects/Lights/proj_light1_diff.vsh", projLight1Diff},
        {"Vudur/Effects/Lights/proj_light2.vsh", projLight2},
        {"Vudur/Effects/Lights/proj_light2_diff.vsh", projLight2Diff},
        {"Vudur/Effects/Lights/proj_light1.psh", projLight1Pixel},
        {"Vudur/Effects/Lights/proj_light1_diff.psh", projLight1DiffPixel},
        {"Vudur/Effects/Lights/proj_light2.psh", projLight2Pixel},
        {"Vudur/Effects/Lights/proj_light2_diff.psh", projLight2DiffPixel},
        {"Vudur/Effects/Lights/omni_vt.dat", omniTexturedVertex},
        {"Vudur/Effects/Lights/omni_pt.dat", omniTexturedPixel},
        {"Vudur/Effects/Lights/omni_vnt.dat", omniUntexturedVertex},
        {"Vudur/Effects/Lights/omni_pnt.dat", omniUntexturedPixel},
    };
    return files;
}
} // namespace Graphics
