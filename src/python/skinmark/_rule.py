"""skinmark.Rule: the three ranges a colour is judged by, as a value."""

import json as _json
import os as _os

from skinmark._skinmark import _DEFAULT_RANGES, _check_rule, _rule_from_text

_FIELDS = ("hue", "saturation", "value")
# A rule file is three short ranges; anything far larger is not one.
_MAX_FILE_BYTES = 64 * 1024


def _is_integer(x):
    return isinstance(x, int) and not isinstance(x, bool)


def _range(field, ends):
    """`ends` as a (MIN, MAX) tuple of ints, or ValueError naming `field`."""
    if isinstance(ends, (str, bytes)) or not hasattr(ends, "__len__") or len(ends) != 2:
        raise ValueError(f"{field} must be a pair (MIN, MAX) of integers, not {ends!r}")
    low, high = ends
    if not (_is_integer(low) and _is_integer(high)):
        raise ValueError(f"{field} must be a pair (MIN, MAX) of integers, not {ends!r}")
    # Ends too large for the library's int are refused here, in its words;
    # every other end is checked by Rule::validate.
    for end in (low, high):
        if not -2**31 <= end < 2**31:
            raise ValueError(f"{field} {end} is outside 0..{359 if field == 'hue' else 255}")
    return (int(low), int(high))


class Rule:
    """The skin rule as data: inclusive ranges over the integer hue
    (0..359), saturation and value (0..255) of skinmark.hsv.

    A hue range whose MIN is above its MAX wraps through 0: (340, 20) holds
    for h >= 340 or h <= 20. Saturation and value need MIN <= MAX. A bad
    range raises ValueError naming its field. Rules are immutable, compare
    and hash by their ranges, and are stored as JSON by save and load:
    {"hue": [0, 33], "saturation": [51, 255], "value": [0, 255]}.
    """

    __slots__ = ("_hue", "_saturation", "_value")

    def __init__(self, hue=_DEFAULT_RANGES[0], saturation=_DEFAULT_RANGES[1],
                 value=_DEFAULT_RANGES[2]):
        ranges = tuple(_range(field, ends)
                       for field, ends in zip(_FIELDS, (hue, saturation, value)))
        _check_rule(*ranges)
        for field, ends in zip(_FIELDS, ranges):
            object.__setattr__(self, "_" + field, ends)

    @property
    def hue(self):
        """(MIN, MAX) of the hue, 0..359; MIN above MAX wraps through 0."""
        return self._hue

    @property
    def saturation(self):
        """(MIN, MAX) of the saturation, 0..255."""
        return self._saturation

    @property
    def value(self):
        """(MIN, MAX) of the value, 0..255."""
        return self._value

    def __setattr__(self, name, value):
        raise AttributeError(f"skinmark.Rule is immutable; make a new one instead of setting {name}")

    def __delattr__(self, name):
        raise AttributeError(f"skinmark.Rule is immutable; {name} cannot be deleted")

    def _ranges(self):
        return (self._hue, self._saturation, self._value)

    def __eq__(self, other):
        if not isinstance(other, Rule):
            return NotImplemented
        return self._ranges() == other._ranges()

    def __hash__(self):
        return hash(self._ranges())

    def __repr__(self):
        return (f"skinmark.Rule(hue={self._hue!r}, saturation={self._saturation!r}, "
                f"value={self._value!r})")

    def __reduce__(self):
        return (Rule, self._ranges())

    def to_json(self):
        """The rule file's text, one line: {"hue": [0, 33], ...}."""
        return _json.dumps({field: list(ends) for field, ends in zip(_FIELDS, self._ranges())})

    @classmethod
    def from_json(cls, text, source="rule"):
        """The rule a rule file's text gives (str or bytes), read by the
        batch tool's own reader: a JSON object whose keys are among "hue",
        "saturation" and "value", each a [MIN, MAX] pair of integers; a
        missing key is the default range. Anything else raises ValueError
        naming `source` and the field, in the tool's words."""
        data = text.encode("utf-8", "surrogateescape") if isinstance(text, str) else bytes(text)
        try:
            hue, saturation, value = _rule_from_text(data)
        except ValueError as e:
            raise ValueError(f"{source}: {e}") from None
        return cls(hue=hue, saturation=saturation, value=value)

    @classmethod
    def load(cls, path):
        """The rule in the JSON file at `path`, as from_json reads it (a
        file larger than 64 KiB, binary or not UTF-8 raises ValueError). A
        file that cannot be opened raises OSError."""
        with open(path, "rb") as f:
            data = f.read(_MAX_FILE_BYTES + 1)
        return cls.from_json(data, _os.fsdecode(path))

    def save(self, path):
        """Writes the rule to `path` as JSON that load reads back (a
        file there is replaced)."""
        with open(path, "w", encoding="utf-8") as f:
            f.write(self.to_json() + "\n")


DEFAULT_RULE = Rule()
