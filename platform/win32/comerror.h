// The COM support library's error object: thrown with a result code by smart-pointer access.
#pragma once

#include "platform/win32/types.h"

class _com_error
{
public:
    explicit _com_error(HRESULT hr) : hr_(hr) {}
    HRESULT Error() const { return hr_; }

private:
    HRESULT hr_;
};
