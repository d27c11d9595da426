-- Collatz sequences of every start below 600,000: prints the total number
-- of steps and the start with the longest sequence.
local total, best, bestStart = 0, 0, 0
for n = 1, 599999 do
  local x = n
  local steps = 0
  while x ~= 1 do
    if x & 1 ~= 0 then
      x = 3 * x + 1
    else
      x = x >> 1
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
