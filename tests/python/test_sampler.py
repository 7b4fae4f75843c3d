import math

import pytest

from orvalt import CartesianRegion, CartesianRegionBound, Frame, Region, Sampler, Waypoint
from orvalt.exceptions import OrvaltError


def mt19937(seed):
    """The outputs of a 32-bit Mersenne Twister seeded with the standard initialisation."""
    state = [seed & 0xFFFFFFFF]
    for i in range(1, 624):
        w = state[-1]
        state.append((1812433253 * (w ^ (w >> 30)) + i) & 0xFFFFFFFF)
    index = 624
    while True:
        if index == 624:
            for i in range(624):
                y = (state[i] & 0x80000000) | (state[(i + 1) % 624] & 0x7FFFFFFF)
                state[i] = state[(i + 397) % 624] ^ (y >> 1) ^ (0x9908B0DF if y & 1 else 0)
            index = 0
        y = state[index]
        index += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        y ^= y >> 18
        yield y


def uniforms(seed):
    outputs = mt19937(seed)
    while True:
        yield min((next(outputs) + next(outputs) * 4294967296.0) / 2.0**64, math.nextafter(1.0, 0.0))


def test_joint_samples_follow_the_generator():
    region = Region([0.0, -1.0], [1.0, 1.0])
    region.max_velocity = [2.0, 2.0]
    u = uniforms(7)
    expected = []
    for lo, hi, vlo, vhi in zip(region.min_position, region.max_position, region.min_velocity, region.max_velocity):
        expected.append(((hi - lo) * next(u) + lo, (vhi - vlo) * next(u) + vlo, next(u) * 0.0))
    w = Sampler(7).sample(region)
    assert w.position == [e[0] for e in expected] and w.velocity == [e[1] for e in expected]
    assert w.acceleration == [0.0, 0.0] and w.name == ""


def test_seeds_and_sequences():
    region = Region([0.0] * 3, [1.0] * 3)
    cartesian = CartesianRegion(CartesianRegionBound(0, 0, 0), CartesianRegionBound(1, 1, 1, 1, 1))
    a, b, c = Sampler(5), Sampler(5), Sampler(5 + 2**32)
    for sampler_call in (lambda s: s.sample(region).position, lambda s: s.sample(cartesian).position.matrix) * 2:
        assert sampler_call(a) == sampler_call(b) == sampler_call(c)
    assert Sampler(1).sample(Region([0.5], [0.5])).position == [0.5]
    for bad in (-1, 2**64, 1.5):
        with pytest.raises(TypeError):
            Sampler(bad)
    with pytest.raises(TypeError):
        Sampler(1).sample(Waypoint([0.0]))
    Sampler()  # from the random device


def test_empty_region_leaves_the_generator_unchanged():
    cartesian = CartesianRegion(CartesianRegionBound(0, 0, 0), CartesianRegionBound(1, 1, 1))
    s = Sampler(3)
    assert s.sample(Region([], [])).position == []
    assert s.sample(cartesian).position.matrix == Sampler(3).sample(cartesian).position.matrix


def test_generator_advances_by_six_outputs_per_joint():
    cartesian = CartesianRegion(CartesianRegionBound(0, 0, 0), CartesianRegionBound(1, 1, 1))
    a, b = Sampler(9), Sampler(9)
    a.sample(Region([0.0] * 6, [1.0] * 6))
    a.sample(Region([0.0] * 6, [1.0] * 6))
    b.sample(Region([0.0] * 12, [1.0] * 12))
    assert a.sample(cartesian).position.matrix == b.sample(cartesian).position.matrix


def test_cartesian_samples():
    zero = CartesianRegionBound(0, 0, 0)
    region = CartesianRegion(zero, zero, [0.1] * 6)
    region.origin = Frame.from_translation(1.0, 2.0, 3.0)
    w = Sampler(1).sample(region)
    assert w.position.matrix == region.origin.matrix and w.velocity.matrix == Frame().matrix
    assert w.reference_config == [0.1] * 6 and w.name == ""
    turned = CartesianRegion(CartesianRegionBound(0, 0, 0, 0.7, 0.0), CartesianRegionBound(0, 0, 0, 0.7, 0.0))
    assert Sampler(1).sample(turned).position.matrix == pytest.approx(Frame.from_euler(0, 0, 0, 0, 0, 0.7).matrix)
    tilted = CartesianRegion(CartesianRegionBound(0, 0, 0, 0.0, 0.4), CartesianRegionBound(0, 0, 0, 0.0, 0.4))
    assert Sampler(1).sample(tilted).position.matrix == pytest.approx(Frame.from_euler(0, 0, 0, 0, 0.4, 0).matrix)


def test_short_bounds_are_refused():
    region = Region([0.0, 0.0], [1.0, 1.0])
    region.max_acceleration = [0.0]
    with pytest.raises(OrvaltError, match="only 1 values"):
        Sampler(1).sample(region)


def with_max_velocity(region, values):
    region.max_velocity = values
    return region


@pytest.mark.parametrize("region, message", [
    (lambda: Region([1.0], [0.0]), r"position bounds of joint 0 \[1, 0\] are reversed"),
    (lambda: Region([0.0, math.nan], [1.0, 1.0]), r"position bounds of joint 1 \[nan, 1\] are not finite"),
    (lambda: Region([0.0], [math.inf]), r"position bounds of joint 0 \[0, inf\] are not finite"),
    (lambda: with_max_velocity(Region([0.0], [1.0]), [math.nan]), r"velocity bounds of joint 0 \[0, nan\] are not finite"),
    (lambda: CartesianRegion(CartesianRegionBound(0, 0, math.nan), CartesianRegionBound(1, 1, 1)),
     r"position bounds of z \[nan, 1\] are not finite"),
    (lambda: CartesianRegion(CartesianRegionBound(0, 2, 0), CartesianRegionBound(1, 1, 1)),
     r"position bounds of y \[2, 1\] are reversed"),
])
def test_regions_that_hold_no_point_are_refused_before_any_draw(region, message):
    sampler = Sampler(1)
    with pytest.raises(OrvaltError, match=message):
        sampler.sample(region())
    assert sampler.sample(Region([0.0], [1.0])).position == Sampler(1).sample(Region([0.0], [1.0])).position
