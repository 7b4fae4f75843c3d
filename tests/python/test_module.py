import orvalt


def test_module_identity():
    assert orvalt.__version__ == "0.0.46"
    assert "motion planner" in orvalt.__doc__
    assert "robot arms" in orvalt.__doc__


def test_exceptions_submodule():
    exceptions = orvalt.exceptions
    assert exceptions.__doc__ == "Exceptions sub-module of the Orvalt Library."
    assert orvalt.OrvaltError is exceptions.OrvaltError
    assert issubclass(exceptions.OrvaltError, Exception)
    assert issubclass(exceptions.OrvaltLoadProjectError, exceptions.OrvaltError)
    assert exceptions.OrvaltError.__module__ == "orvalt.exceptions"
