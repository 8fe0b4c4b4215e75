// Keyed animation tracks over int, float, Vector3 and Quaternion, read at an instance's argument.
#pragma once

#include "Pendrel/Include/Modeler/ModelInstance.h"
#include "Pendrel/Include/Modeler/ModelSerialization.h"
#include "common/include/Serializer/Serializable.h"
#include "common/include/Serializer/Serializer.h"
#include "common/include/Unknown.h"
#include "math/Quaternion.h"
#include "math/Vector3.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>

namespace Graphics
{
enum Interpolation : int32_t
{
    interpolationStep = 0,
    interpolationLinear = 1,
};

template <class T>
struct AnimationKey
{
    float time = 0.0f;
    // 0 step, 1 linear; any other kind yields the zero value between keys.
    int32_t kind = interpolationStep;
    T value{};
};

class AnimationBase
{
public:
    virtual ~AnimationBase() = default;
    // 0.0 without keys.
    virtual float GetFirstTime() const = 0;
    virtual float GetLastTime() const = 0;
    virtual void ClearKeys() = 0;
    virtual int32_t GetKeyCount() const = 0;
    virtual void SetArgumentIndex(int32_t index) = 0;
    virtual int32_t GetArgumentIndex() const = 0;
};

namespace detail
{
// What a track answers when nothing else applies.
template <class T>
T zeroValue()
{
    return T{};
}
template <>
inline Quaternion zeroValue<Quaternion>()
{
    return Quaternion();
}

// Truncated toward zero; beyond the int range it saturates and NaN reads 0.
inline int lerp(int a, int b, float x)
{
    const float v = static_cast<float>(a) * (1.0f - x) + static_cast<float>(b) * x;
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0f) return std::numeric_limits<int>::max();
    if (v < -2147483648.0f) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}
inline float lerp(float a, float b, float x)
{
    return a * (1.0f - x) + b * x;
}
inline Vector3 lerp(const Vector3& a, const Vector3& b, float x)
{
    return a * (1.0f - x) + b * x;
}
// Component-wise and not normalised: the users normalise.
inline Quaternion lerp(const Quaternion& a, const Quaternion& b, float x)
{
    return a * (1.0f - x) + b * x;
}

inline int pick(int a, int b, bool larger)
{
    return larger ? std::max(a, b) : std::min(a, b);
}
inline float pick(float a, float b, bool larger)
{
    return larger ? std::max(a, b) : std::min(a, b);
}
inline Vector3 pick(const Vector3& a, const Vector3& b, bool larger)
{
    return Vector3(pick(a.x, b.x, larger), pick(a.y, b.y, larger), pick(a.z, b.z, larger));
}
inline Quaternion pick(const Quaternion& a, const Quaternion& b, bool larger)
{
    Quaternion q;
    q.w = pick(a.w, b.w, larger);
    q.v = pick(a.v, b.v, larger);
    return q;
}

inline void serializeValue(Brastel::Common::Serializer& s, int& v)
{
    s << v;
}
inline void serializeValue(Brastel::Common::Serializer& s, float& v)
{
    s << v;
}
inline void serializeValue(Brastel::Common::Serializer& s, Vector3& v)
{
    serializeVector3(s, v);
}
inline void serializeValue(Brastel::Common::Serializer& s, Quaternion& q)
{
    serializeVector3(s, q.v);
    s << q.w;
}
} // namespace detail

// Keys ordered by time. A track is read at the argument its index names; the index starts at -1,
// which reads 0.0 like any index outside the instance's arguments.
template <class T>
class Animation : public Brastel::Common::Unknown<Brastel::Common::Serializable>, public AnimationBase
{
public:
    using Key = AnimationKey<T>;

    // One reference for the creator.
    Animation()
    {
        setIdentifier(Brastel::Common::classIdentifier<Animation>());
        AddRef();
    }
    // Keys and argument index; the copy has its own single reference.
    Animation(const Animation& other)
        : Brastel::Common::Unknown<Brastel::Common::Serializable>(other), AnimationBase(other), keys_(other.keys_),
          argument_(other.argument_)
    {
        refCount = 0;
        AddRef();
    }
    Animation& operator=(const Animation&) = delete;
    ~Animation() override { keys_.clear(); }

    float GetFirstTime() const override { return keys_.empty() ? 0.0f : keys_.begin()->first; }
    float GetLastTime() const override { return keys_.empty() ? 0.0f : keys_.rbegin()->first; }
    void ClearKeys() override { keys_.clear(); }
    int32_t GetKeyCount() const override { return static_cast<int32_t>(keys_.size()); }
    // The keys by their map times, in order.
    const std::map<float, Key>& GetKeys() const { return keys_; }
    void SetArgumentIndex(int32_t index) override { argument_ = index; }
    int32_t GetArgumentIndex() const override { return argument_; }

    // Inserts, or replaces the whole key stored at its time. A NaN time names no key: it would
    // match every key of the map, so adding and removing at NaN do nothing.
    void AddKey(const Key& key)
    {
        if (!std::isnan(key.time)) keys_[key.time] = key;
    }
    void RemoveKey(float time)
    {
        if (!std::isnan(time)) keys_.erase(time);
    }
    // The last key at or before t.
    const Key* GetPrevKey(float t) const
    {
        auto it = keys_.upper_bound(t);
        if (it == keys_.begin()) return nullptr;
        return &std::prev(it)->second;
    }
    // The first key after t.
    const Key* GetNextKey(float t) const
    {
        auto it = keys_.upper_bound(t);
        return it == keys_.end() ? nullptr : &it->second;
    }

    // Before the first key its value, at or after the last key its value, between two keys the
    // interpolation of the earlier one.
    T GetValue(float t) const
    {
        const Key* p = GetPrevKey(t);
        const Key* n = GetNextKey(t);
        if (!p && !n) return detail::zeroValue<T>();
        if (!p) return n->value;
        if (!n) return p->value;
        // Keys read from a stream may carry equal own times under different map times.
        const float span = n->time - p->time;
        return Interpolate(*p, *n, span != 0.0f ? (t - p->time) / span : 0.0f);
    }
    T GetValueAt(ArgumentArray* arguments) const
    {
        return GetValue(arguments ? static_cast<float>(arguments->at(argument_)) : 0.0f);
    }
    T GetValueAt(ModelInstance* instance) const { return GetValue(argumentAt(instance, argument_)); }

    T Interpolate(const Key& a, const Key& b, float x) const
    {
        switch (a.kind)
        {
        case interpolationLinear: return detail::lerp(a.value, b.value, x);
        case interpolationStep: return a.value;
        default: return detail::zeroValue<T>();
        }
    }

    // Component-wise over every key value; the zero value without keys.
    T GetMaxValue() const { return extreme(true); }
    T GetMinValue() const { return extreme(false); }

    // The key count, each key under its map time, then the argument index. Reading keeps the
    // entry already present at a time and leaves out keys stored under a NaN time.
    void serialize(Brastel::Common::Serializer& s) override
    {
        unsigned long count = static_cast<unsigned long>(keys_.size());
        s << count;
        if (s.isLoading())
        {
            for (unsigned long i = 0; i < count && !s.transferFailed(); ++i)
            {
                float time = 0.0f;
                Key key;
                s << time;
                serializeKey(s, key);
                if (!s.transferFailed() && !std::isnan(time)) keys_.emplace(time, key);
            }
        }
        else
        {
            for (auto& [time, key] : keys_)
            {
                float t = time;
                s << t;
                serializeKey(s, key);
            }
        }
        s << argument_;
    }

private:
    static void serializeKey(Brastel::Common::Serializer& s, Key& key)
    {
        s << key.time << key.kind;
        detail::serializeValue(s, key.value);
    }
    T extreme(bool larger) const
    {
        if (keys_.empty()) return detail::zeroValue<T>();
        T result = keys_.begin()->second.value;
        for (const auto& entry : keys_) result = detail::pick(result, entry.second.value, larger);
        return result;
    }

    std::map<float, Key> keys_;
    int32_t argument_ = -1;
};
} // namespace Graphics

BRASTEL_CLASS_NAME(Graphics::Animation<int>, "class Graphics::Animation<int>");
BRASTEL_CLASS_NAME(Graphics::Animation<float>, "class Graphics::Animation<float>");
BRASTEL_CLASS_NAME(Graphics::Animation<Vector3>, "class Graphics::Animation<class Vector3>");
BRASTEL_CLASS_NAME(Graphics::Animation<Quaternion>, "class Graphics::Animation<class Quaternion>");
