// How well the local server's bots play at each difficulty (--bot-skill 0..3):
// reaction time, the error of their aim and how it settles while they track a
// target, how fast they turn, how far and how wide they look, and how often
// they use grenades and cover. Also the random numbers every bot decision
// draws from, and the aim error itself: a rotation of the exact direction by
// at most the skill's bound, so a human-like miss is never wider than that.
//
// Threads: any (pure functions of their arguments and the generator passed in).
// Tunables: BOT_SKILLS.
#pragma once

#include <glm/vec3.hpp>

#include <cstdint>

inline constexpr int BOT_SKILL_LEVELS = 4;

struct BotSkill {
    float reaction_min, reaction_max;  // s from first sight to the first aimed move
    float aim_error;      // rad: the widest error of a fresh aim
    float settled;        // share of it left once the bot has tracked its target a while
    float settle_half;    // s of tracking that halve the rest
    float turn_rate;      // rad/s the view turns at most while aiming
    float view_range;     // blocks (the fog hides players well before its 128)
    float view_cos;       // cosine of half the field of view
    float grenade_chance; // per decision (10 a second) while a group of enemies is in sight and in reach
    float cover_chance;   // per engagement at range
};

inline constexpr BotSkill BOT_SKILLS[BOT_SKILL_LEVELS] = {
    {0.70f, 1.10f, 0.100f, 0.50f, 1.00f, 3.5f, 50.0f, 0.64f, 0.10f, 0.05f},
    {0.45f, 0.75f, 0.065f, 0.40f, 0.80f, 5.0f, 60.0f, 0.60f, 0.20f, 0.10f},
    {0.30f, 0.50f, 0.040f, 0.30f, 0.60f, 7.5f, 70.0f, 0.57f, 0.30f, 0.15f},
    {0.18f, 0.32f, 0.022f, 0.25f, 0.45f, 11.0f, 80.0f, 0.57f, 0.40f, 0.20f},
};

const BotSkill& bot_skill(int level);   // clamped to 0..3

// A small generator per bot (xorshift): decisions are reproducible per seed.
struct BotRandom {
    uint32_t state = 1;
};
void bot_random_seed(BotRandom& r, uint32_t seed);
float bot_random(BotRandom& r);                    // [0, 1)
float bot_random_range(BotRandom& r, float lo, float hi);

float bot_reaction_time(const BotSkill& k, BotRandom& r);
// The widest aim error after tracking a target for `tracking` seconds.
float bot_aim_bound(const BotSkill& k, float tracking);

struct BotAimError {
    float angle = 0;   // rad off the exact direction
    float turn = 0;    // rad: which way off, around the exact direction
};
BotAimError bot_aim_draw(const BotSkill& k, float tracking, BotRandom& r);  // uniform over the disc of the bound
glm::vec3 bot_aim_apply(glm::vec3 exact, const BotAimError& e);              // exact (unit) turned by the error
float bot_angle_between(glm::vec3 a, glm::vec3 b);                           // rad, for unit or non-unit vectors
