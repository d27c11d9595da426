-- The if / else if kernel for LuaJIT, whose numbers are doubles: the
-- generator's products and the sums stay below 2^53, so they are exact.
local floor = math.floor
local s0, s1, s2, s3, s4, s5 = 0, 0, 0, 0, 0, 0
local x = 1
for i = 0, 19999999 do
  x = (x * 69069 + 1) % 2147483648
  local v = floor(x / 134217728)
  if v == 0 then
    s0 = s0 + 1
  elseif v == 1 then
    s1 = s1 + i
  elseif v < 4 then
    s2 = s2 + v
  elseif v == 7 then
    s3 = s3 + 7
  elseif v > 12 then
    s4 = s4 + v - 12
  else
    s5 = s5 + 1
  end
end
print(string.format("%d %d %d %d %d %d", s0, s1 % 1000000007, s2, s3, s4, s5))
