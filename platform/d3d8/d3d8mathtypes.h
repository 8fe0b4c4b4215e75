// The vector and matrix structures shared by Direct3D 8 and the utility library.
#pragma once

struct D3DVECTOR
{
    float x, y, z;
};
static_assert(sizeof(D3DVECTOR) == 12);

// Row-vector layout: rows are the axes, the fourth row is the translation.
struct D3DMATRIX
{
    union
    {
        struct
        {
            float _11, _12, _13, _14;
            float _21, _22, _23, _24;
            float _31, _32, _33, _34;
            float _41, _42, _43, _44;
        };
        float m[4][4];
    };
};
static_assert(sizeof(D3DMATRIX) == 64);
