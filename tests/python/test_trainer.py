import gc

import pytest

from orvalt import Environment, Frame, LinearSection, Motion, Trainer
from orvalt.exceptions import OrvaltError
from orvalt.robots import UniversalUR10e

Q0 = [0.0, -1.2, 1.4, -1.8, -1.57, 0.0]
Q1 = [1.0, -1.2, 1.4, -1.8, -1.57, 0.0]
MID = [0.5, -1.3, 1.4, -1.8, -1.57, 0.0]


@pytest.fixture
def scene():
    arm = UniversalUR10e()
    return Environment(arm), arm


def test_evaluations(scene):
    environment, arm = scene
    motion = Motion(arm, Q0, Q1)
    trainer = Trainer(environment, motion, 2)
    assert trainer.max_number_waypoints == 2
    assert trainer.is_direct_motion_valid(Q0, Q1) is True
    with pytest.raises(TypeError):
        trainer.is_direct_motion_valid([0, 0, 0, 0, 0, 0], Q1)
    result = trainer.calculate_motion_with_waypoints(Q0, Q1, [MID, MID])
    assert result.is_valid and result.duration > 0.0 and result.loss > result.duration
    assert trainer.calculate_motion_with_waypoints(Q0, Q1, []).is_valid
    with pytest.raises(OrvaltError, match="More than 2 waypoints"):
        trainer.calculate_motion_with_waypoints(Q0, Q1, [MID] * 3)
    before = trainer.calculate_motion_with_waypoints(Q0, Q1, [MID]).loss
    motion.path_length_loss_weight = 1.0  # the trainer sees later changes of its motion
    assert trainer.calculate_motion_with_waypoints(Q0, Q1, [MID]).loss > before
    for name in ("is_valid", "loss", "duration"):
        with pytest.raises(AttributeError):
            setattr(result, name, 1)
    with pytest.raises(AttributeError):
        trainer.max_number_waypoints = 3
    with pytest.raises(TypeError):
        Trainer.Result()


def test_trainer_keeps_its_motion_alive(scene):
    environment, arm = scene
    trainer = Trainer(environment, Motion(arm, Q0, Q1), 1)
    gc.collect()
    assert trainer.calculate_motion_with_waypoints(Q0, Q1, [MID]).is_valid


def test_refused_arguments(scene):
    environment, arm = scene
    with pytest.raises(OrvaltError, match="Motion doesn't have a defined robot."):
        Trainer(environment, Motion(Q0, Q1), 1)
    for args in ((None, Motion(arm, Q0, Q1), 1), (environment, None, 1), (environment, Motion(arm, Q0, Q1), -1),
                 (environment, Motion(arm, Q0, Q1), 1.0)):
        with pytest.raises(TypeError):
            Trainer(*args)


def test_unplannable_approach(scene):
    environment, arm = scene
    motion = Motion(arm, Q0, Q1)
    motion.linear_approach = LinearSection(Frame.from_translation(0.0, 0.0, -5.0))
    result = Trainer(environment, motion, 1).calculate_motion_with_waypoints(Q0, Q1, [])
    assert (result.is_valid, result.loss, result.duration) == (False, 10.0, 10.0)
