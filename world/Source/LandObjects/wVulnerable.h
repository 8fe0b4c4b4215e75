// Objects that take damage: life, maximum life and the damage entry points.
#pragma once

#include <cstdint>

class Registered;

// One hit: its amount and three words; w2 is the registry id of its source.
struct DamageRecord
{
    float amount = 0.0f;
    int32_t w1 = 0;
    int32_t w2 = 0;
    int32_t w3 = 0;

    // The source object through the global registry; null when there is none.
    Registered* getSource() const;
};

class wVulnerable
{
public:
    virtual ~wVulnerable() = default;
    // Life left over the remaining destruction stages.
    virtual float getRemainingLife() = 0;
    virtual float getMaxLife() = 0;
    virtual bool isDestroyed() { return getRemainingLife() <= 0.0f; }
    virtual void kill() { damageAt(getRemainingLife(), 0, 0, 0); }
    virtual void damageAt(float amount, int32_t a, int32_t b, int32_t c)
    {
        DamageRecord r;
        r.amount = amount;
        r.w1 = b;
        r.w2 = c;
        r.w3 = a;
        takeDamage(&r);
    }
    virtual void takeDamage(const DamageRecord* record) = 0;
};
