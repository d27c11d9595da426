-- The Collatz kernel for LuaJIT, whose numbers are doubles: the values stay
-- below 2^53, so the remainder and the halving are exact.
local total, best, bestStart = 0, 0, 0
for n = 1, 599999 do
  local x = n
  local steps = 0
  while x ~= 1 do
    if x % 2 ~= 0 then
      x = 3 * x + 1
    else
      x = x / 2
    end
    steps = steps + 1
  end
  total = total + steps
  if steps > best then
    best = steps
    bestStart = n
  end
end
print(total .. " " .. bestStart .. " " .. best)
