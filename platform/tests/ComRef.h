// An owning interface pointer for the tests of the COM-style platform layers.
#pragma once

#include "platform/win32/comptr.h"

namespace com_test
{
// The library's counted pointer, with the out-argument that releases the held reference first
// spelled as a call.
template <class T>
class Ref : public platform::ComPtr<T>
{
public:
    T** out() { return &static_cast<platform::ComPtr<T>&>(*this); }
};
} // namespace com_test
