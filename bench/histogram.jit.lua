-- The histogram kernel for LuaJIT, whose numbers are doubles: the generator's
-- products stay below 2^53, so its remainders and floored quotients are exact.
local floor = math.floor
local hist = {}
for i = 1, 256 do hist[i] = 0 end
local x = 12345
for _ = 1, 40000000 do
  x = (x * 69069 + 1) % 2147483648
  local b = floor(x / 65536) % 256 + 1
  hist[b] = hist[b] + 1
end
local sum = 0
for i = 1, 256 do
  sum = (sum * 31 + hist[i]) % 1000000007
end
print(string.format("%d", sum))
