// The segment test of placed models that heightAt asks, replaceable until the model library
// offers its own part-by-part test.
#pragma once

#include "math/Vector3.h"

#include <string>

namespace Graphics
{
class ModelInstance;
}

// True on a hit: the fraction along from-to, the hit normal and the name of the part hit.
using ModelSegmentTest = bool (*)(Graphics::ModelInstance* instance, const Vector3& from, const Vector3& to,
                                  std::string& part, float& fraction, Vector3& normal);

// The test heightAt uses; intersectModelBox unless replaced. One thread.
extern ModelSegmentTest modelSegmentTest;

// The segment against the model's bounding box placed by the instance matrix: the first face
// crossed from the from point, its world normal, part name "box". False without a model, for a
// start inside the box, or a miss.
bool intersectModelBox(Graphics::ModelInstance* instance, const Vector3& from, const Vector3& to, std::string& part,
                       float& fraction, Vector3& normal);
