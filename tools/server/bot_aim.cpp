// Difficulty, random numbers and aim error of the bots. See bot_aim.h.
#include "bot_aim.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>

const BotSkill& bot_skill(int level) { return BOT_SKILLS[std::clamp(level, 0, BOT_SKILL_LEVELS - 1)]; }

void bot_random_seed(BotRandom& r, uint32_t seed) {
    // Spread nearby seeds apart; xorshift must never hold 0.
    uint32_t s = seed * 2654435761u + 0x9E3779B9u;
    s ^= s >> 16;
    r.state = s ? s : 1;
}

float bot_random(BotRandom& r) {
    uint32_t s = r.state;
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    r.state = s;
    return static_cast<float>(s >> 8) * (1.0f / 16777216.0f);
}

float bot_random_range(BotRandom& r, float lo, float hi) { return lo + (hi - lo) * bot_random(r); }

float bot_reaction_time(const BotSkill& k, BotRandom& r) { return bot_random_range(r, k.reaction_min, k.reaction_max); }

float bot_aim_bound(const BotSkill& k, float tracking) {
    const float t = std::max(0.0f, tracking);
    return k.aim_error * (k.settled + (1.0f - k.settled) * std::exp2(-t / k.settle_half));
}

BotAimError bot_aim_draw(const BotSkill& k, float tracking, BotRandom& r) {
    BotAimError e;
    e.angle = bot_aim_bound(k, tracking) * std::sqrt(bot_random(r));
    e.turn = bot_random(r) * 6.2831853f;
    return e;
}

glm::vec3 bot_aim_apply(glm::vec3 exact, const BotAimError& e) {
    // Two directions square to the exact one; the error leans between them.
    const glm::vec3 helper = std::fabs(exact.y) < 0.9f ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0);
    const glm::vec3 u = glm::normalize(glm::cross(exact, helper));
    const glm::vec3 v = glm::cross(exact, u);
    const glm::vec3 side = u * std::cos(e.turn) + v * std::sin(e.turn);
    return glm::normalize(exact * std::cos(e.angle) + side * std::sin(e.angle));
}

float bot_angle_between(glm::vec3 a, glm::vec3 b) {
    const float la = glm::length(a), lb = glm::length(b);
    if (!(la > 0.0f) || !(lb > 0.0f))
        return 3.14159265f;
    // atan2 of cross and dot stays exact for tiny angles, where acos does not.
    return std::atan2(glm::length(glm::cross(a, b)), glm::dot(a, b));
}
