-- The one bits of every number below 3,000,000, counted bit by bit with a
-- shift and a mask; prints the total.
local total = 0
for i = 0, 2999999 do
  local x = i
  while x ~= 0 do
    total = total + (x & 1)
    x = x >> 1
  end
end
print(total)
